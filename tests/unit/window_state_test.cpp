// What the console windows remember: zoom steps, the window-state file read back whatever it holds, where the
// main window opens, and the file written privately and whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "platform/zoom.hpp"
#include "temp_dir.hpp"
#include "window/window_state.hpp"

namespace {

using platform::Point;
using platform::Rect;
using platform::Size;
using platform::WindowGeometry;
using window::MainPlacement;
using window::WindowState;

TEST(Zoom, StepsLikeABrowserBetweenHalfAndThreeTimes) {
    namespace zoom = platform::zoom;
    struct Case {
        // The expected results of one step in and one step out, each starting from the first
        // value.
        double from, in, out;
    } cases[] = {
        {1.0, 1.1, 0.9},
        {0.5, 0.67, 0.5},
        {3.0, 3.0, 2.5},
        {0.67, 0.75, 0.5},
        // Between steps, and outside the range, the neighbouring step.
        {1.3, 1.5, 1.25},
        {0.1, 0.5, 0.5},
        {9.0, 3.0, 3.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(zoom::in(c.from), c.in) << c.from;
        EXPECT_DOUBLE_EQ(zoom::out(c.from), c.out) << c.from;
    }
    // From the default, seven steps in reach the top and stay there.
    double level = zoom::kDefault;
    // Each step starts from the previous result, so a level that failed to move on to its
    // neighbour would leave the loop short of 3.0.
    for (int i = 0; i < 7; ++i)
        level = zoom::in(level);
    EXPECT_DOUBLE_EQ(level, 3.0);
    // NaN compares false with both bounds, so an ordinary clamp would hand it back unchanged. It
    // and infinity give the default instead, while a finite 0.2 goes to the nearest bound.
    EXPECT_DOUBLE_EQ(zoom::clamp(std::numeric_limits<double>::quiet_NaN()), 1.0);
    EXPECT_DOUBLE_EQ(zoom::clamp(std::numeric_limits<double>::infinity()), 1.0);
    EXPECT_DOUBLE_EQ(zoom::clamp(0.2), 0.5);
}

TEST(WindowStateFile, ReadsWhatIsValidAndDefaultsTheRest) {
    // A negative coordinate is a valid place, as on a monitor above the primary one.
    const WindowGeometry full{{1400, 900}, Point{10, -20}, true};
    // Zoom and geometry are judged separately, so a broken "main" still leaves a zoom of 0.8 in
    // force. A zoom of the wrong type gives the default, but a number out of range is clamped, 40
    // becoming 3.0. A bad width or height drops the whole geometry: 1400.5 is not truncated, and
    // 99999999999 does not fit a 32-bit int. An x without a y drops only the position.
    struct Case {
        const char* text;
        WindowState state;
    } cases[] = {
        {"", {}},
        {"not json", {}},
        {"[1,2]", {}},
        {R"({"zoom":1.25})", {1.25, std::nullopt}},
        {R"({"zoom":"big"})", {}},
        {R"({"zoom":40})", {3.0, std::nullopt}},
        {R"({"main":{"width":1400,"height":900,"x":10,"y":-20,"maximized":true}})", {1.0, full}},
        // Wayland tells no position.
        {R"({"main":{"width":1400,"height":900,"maximized":false}})",
         {1.0, WindowGeometry{{1400, 900}, std::nullopt}}},
        {R"({"main":{"width":1400,"height":900,"x":10}})", {1.0, WindowGeometry{{1400, 900}, std::nullopt}}},
        {R"({"main":{"width":0,"height":900}})", {}},
        {R"({"main":{"width":1400.5,"height":900}})", {}},
        {R"({"main":{"width":1400,"height":99999999999}})", {}},
        {R"({"main":"big","zoom":0.8})", {0.8, std::nullopt}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(window::parse_window_state(c.text), c.state) << c.text;

    // What is dumped must parse back to an equal state, with no geometry, with a full one, and
    // with one that has no position.
    for (const auto& state :
         {WindowState{}, WindowState{0.67, full}, WindowState{2.0, WindowGeometry{{950, 640}, std::nullopt}}})
        EXPECT_EQ(window::parse_window_state(window::dump_window_state(state)), state);
}

TEST(MainPlacement, TheSavedPlaceWhenItIsOnAMonitorElseTheDefaultCentred) {
    const std::vector<Rect> one{{0, 0, 1920, 1080}};
    // The second monitor covers x from 1920 to 4480, so a window at 2500 with width 1400 lies
    // wholly on it. With the first monitor alone the same window is off screen.
    const std::vector<Rect> two{{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}};
    const MainPlacement first_start{};  // 1280 x 840, centred, not maximised
    // A place counts only if enough of the window can be reached. At x 1860 just 60 of 1920 pixels
    // are left, which is refused; at 1700, 900 a corner of 220 by 180 shows, which is enough. A
    // refused place also discards the saved size and the maximised flag. An empty monitor list
    // means nothing is known, so the saved place is kept. A size below the minimum is raised to
    // 900 by 600 without moving the window.
    struct Case {
        const char* what;
        std::optional<WindowGeometry> saved;
        std::vector<Rect> monitors;
        MainPlacement placement;
    } cases[] = {
        {"first start", std::nullopt, one, first_start},
        {"saved size and place",
         WindowGeometry{{1400, 900}, Point{100, 50}},
         one,
         {{1400, 900}, Point{100, 50}, false}},
        {"maximised",
         WindowGeometry{{1400, 900}, Point{100, 50}, true},
         one,
         {{1400, 900}, Point{100, 50}, true}},
        {"below the minimum size",
         WindowGeometry{{640, 480}, Point{0, 0}},
         one,
         {{900, 600}, Point{0, 0}, false}},
        {"no position (Wayland)",
         WindowGeometry{{1000, 700}, std::nullopt},
         one,
         {{1000, 700}, std::nullopt, false}},
        {"on the second monitor",
         WindowGeometry{{1400, 900}, Point{2500, 300}},
         two,
         {{1400, 900}, Point{2500, 300}, false}},
        {"on a monitor that is gone", WindowGeometry{{1400, 900}, Point{2500, 300}, true}, one, first_start},
        {"above every monitor", WindowGeometry{{1400, 900}, Point{100, -2000}}, one, first_start},
        {"only a sliver on screen", WindowGeometry{{1400, 900}, Point{1860, 100}}, one, first_start},
        {"mostly off but reachable",
         WindowGeometry{{1400, 900}, Point{1700, 900}},
         one,
         {{1400, 900}, Point{1700, 900}, false}},
        {"monitors unknown",
         WindowGeometry{{1400, 900}, Point{5000, 5000}},
         {},
         {{1400, 900}, Point{5000, 5000}, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(window::main_placement(c.saved, c.monitors), c.placement) << c.what;
}

TEST(WindowStateStore, WritesAPrivateFileWholeAndReadsItBack) {
    testing_support::TempDir dir;
    const auto file = dir.path() / window::kWindowStateFile;
    {
        // The inner scope ends this store before the directory is listed and a second store reads
        // the file.
        window::WindowStateStore store(file);
        EXPECT_EQ(store.zoom(), 1.0);
        EXPECT_FALSE(store.main());
        // Geometry waits for flush; a zoom change is written at once, with what is known by then.
        store.set_main({{1500, 950}, Point{40, 30}, false});
        EXPECT_FALSE(std::filesystem::exists(file));
        ASSERT_TRUE(store.set_zoom(1.25));
        ASSERT_TRUE(std::filesystem::exists(file));
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // The mask removes the file type bits from the mode and keeps the permissions with the
        // set-id and sticky bits.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        // This differs from the geometry already written with the zoom, so reading 1600 by 1000
        // back later shows that flush wrote it.
        store.set_main({{1600, 1000}, Point{40, 30}, true});
        ASSERT_TRUE(store.flush());
    }
    // A temporary file used for the write must be gone by now; any other name in the directory
    // fails the test.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename(), window::kWindowStateFile) << "left behind: " << entry.path();
    // A fresh store knows only what the file holds.
    window::WindowStateStore again(file);
    EXPECT_EQ(again.zoom(), 1.25);
    EXPECT_EQ(again.main(), (WindowGeometry{{1600, 1000}, Point{40, 30}, true}));

    // A file with wider rights (an older version, the user) becomes private on the next write.
    ::chmod(file.c_str(), 0644);
    // The value differs from the 1.25 just read, so there is a change to write.
    ASSERT_TRUE(again.set_zoom(1.5));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // A directory that cannot be written to is an error, not a crash or a partial file.
    window::WindowStateStore nowhere(dir.path() / "missing" / window::kWindowStateFile);
    // The parent directory does not exist. Constructing the store must still work, and the failure
    // shows only as false from the write.
    EXPECT_FALSE(nowhere.set_zoom(2.0));
}

TEST(WindowStateStore, AFifoOrALinkInItsPlaceIsNeitherWaitedOnNorFollowed) {
    testing_support::TempDir dir;
    const auto file = dir.path() / window::kWindowStateFile;
    // Opening a FIFO for reading normally blocks until a writer appears. None ever does here, so a
    // plain open would hang the test.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    {
        window::WindowStateStore store(file);  // returns at once
        EXPECT_EQ(store.zoom(), 1.0);
    }
    // The name must be free, or creating the link below would throw.
    std::filesystem::remove(file);

    const auto elsewhere = dir.path() / "elsewhere.json";
    testing_support::write_file(elsewhere, R"({"zoom":2.0})");
    std::filesystem::create_symlink(elsewhere, file);
    window::WindowStateStore store(file);
    // The link's target holds 2.0, so the default shows that the link was not followed when
    // reading.
    EXPECT_EQ(store.zoom(), 1.0);
    // The write has to replace the link itself with a regular file; the target is then compared to
    // see that it kept its old content.
    ASSERT_TRUE(store.set_zoom(1.5));
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    EXPECT_EQ(testing_support::read_file(elsewhere), R"({"zoom":2.0})") << "the write went through the link";
}

}  // namespace
