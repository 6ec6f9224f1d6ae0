// The keys of a console window, typed with xdotool into the shipped shell binary: Ctrl+Q and Ctrl+W are the
// shell's own, zoom, reload and print act when the page leaves the key alone, and the zoom and the main
// window's size come back after a restart.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "desktop.hpp"
#include "e2e.hpp"
#include "temp_dir.hpp"

using namespace testing_support;
using namespace testing_support::e2e;

namespace {

constexpr const char* kQuitTitle = "Quit Quor Mirel";

std::size_t page_loads(const std::filesystem::path& record) {
    return requests(record, "GET", "/").size();
}

// Waits for a dialog titled `title` of the shell; any window so titled counts.
std::optional<PrivateDesktop::Window> dialog_of(const PrivateDesktop& desktop, const ShellProcess& shell,
                                                const std::string& title) {
    return desktop.wait_for_window(title, 10s, shell.pid());
}

// The window a dialog is transient for (WM_TRANSIENT_FOR), as a number; 0 when it has none.
unsigned long transient_for(const PrivateDesktop& desktop, const std::string& id) {
    // "WM_TRANSIENT_FOR(WINDOW): window id # 0x1e00003"
    const auto out = desktop.tool({"xprop", "-id", id, "WM_TRANSIENT_FOR"}).out;
    const auto at = out.find("# 0x");
    return at == std::string::npos ? 0 : std::stoul(out.substr(at + 2), nullptr, 16);
}

unsigned long window_number(const std::string& id) {
    return std::stoul(id, nullptr, 16);
}

}  // namespace

TEST(E2eKeys, CtrlQWithRunningSessionsAsksAndCtrlWOnTheMainWindowGoesThroughTheCloseGuard) {
    PrivateDesktop desktop;
    ShellProcess shell(desktop, with_env({{"QUOR_COMPANION_SESSIONS", "a"}, {"QUOR_COMPANION_LANG", "en"}}));
    const auto main = main_window(desktop, shell);
    ASSERT_TRUE(main) << shell.err();

    for (const char* key : {"ctrl+q", "ctrl+w"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(press(desktop, main->id, {key}));
        const auto dialog = dialog_of(desktop, shell, kQuitTitle);
        ASSERT_TRUE(dialog) << shell.err();
        // The question is the main window's: transient for it and modal.
        EXPECT_EQ(transient_for(desktop, dialog->id), window_number(main->id));
        const auto state = desktop.wm_state(dialog->id);
        EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_MODAL"), state.end());
        ASSERT_TRUE(press(desktop, dialog->id, {"Escape"}));
        EXPECT_TRUE(eventually([&] { return !window_exists(desktop, dialog->id); }, 5s));
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(shell.running());
        EXPECT_TRUE(window_exists(desktop, main->id));
    }
}

TEST(E2eKeys, CtrlQWithoutSessionsQuitsWithoutADialog) {
    PrivateDesktop desktop;
    ShellProcess shell(desktop);
    const auto main = main_window(desktop, shell);
    ASSERT_TRUE(main) << shell.err();
    ASSERT_TRUE(press(desktop, main->id, {"ctrl+q"}));
    bool dialog_seen = false;
    std::optional<int> code;
    eventually(
        [&] {
            for (const auto& w : desktop.windows())
                dialog_seen |= w.title == kQuitTitle;
            code = shell.wait_exit(0ms);
            return code.has_value();
        },
        15s);
    EXPECT_EQ(code, 0) << shell.err();
    EXPECT_FALSE(dialog_seen);
    EXPECT_TRUE(eventually([&] { return servers(shell).empty(); }, 5s));
}

TEST(E2eKeys, CtrlPlusZoomsThePageAndTheZoomComesBackAfterARestart) {
    PrivateDesktop desktop;
    TempDir records;
    TempDir home;
    const auto first_record = records.path() / "first.jsonl";
    int zoomed = 0;
    {
        auto options = recorded(first_record);
        options.home = home.path();
        ShellProcess shell(desktop, options);
        const auto main = main_window(desktop, shell);
        ASSERT_TRUE(main) << shell.err();
        // A page that loads in the hidden window first sees a width of 0, then the shown window's.
        const int plain = kMainSize.first;
        ASSERT_TRUE(eventually([&] { return last_width(first_record) == plain; }, 10s))
            << last_width(first_record);

        ASSERT_TRUE(press(desktop, main->id, {"ctrl+plus"}));
        ASSERT_TRUE(eventually([&] { return last_width(first_record) < plain; }, 10s))
            << "the page still reports " << last_width(first_record);
        zoomed = last_width(first_record);

        // The remembered zoom sits in a private file of its own.
        const auto state = shell.data_dir() / "window-state.json";
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(state); }, 5s));
        struct stat st {};
        ASSERT_EQ(::stat(state.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);

        // A reload keeps the zoom: the reloaded page reports the same width.
        const auto loads = page_loads(first_record);
        const auto reports = inner_widths(first_record).size();
        ASSERT_GT(zoomed, 0);
        ASSERT_TRUE(press(desktop, main->id, {"F5"}));
        ASSERT_TRUE(eventually([&] { return page_loads(first_record) > loads; }, 10s)) << "F5 did not reload";
        ASSERT_TRUE(eventually([&] { return inner_widths(first_record).size() > reports; }, 10s));
        EXPECT_TRUE(eventually([&] { return last_width(first_record) == zoomed; }, 10s))
            << last_width(first_record);

        ASSERT_TRUE(press(desktop, main->id, {"ctrl+q"}));
        ASSERT_EQ(shell.wait_exit(15s), 0) << shell.err();
    }
    const auto second_record = records.path() / "second.jsonl";
    auto options = recorded(second_record);
    options.home = home.path();
    ShellProcess shell(desktop, options);
    const auto main = main_window(desktop, shell);
    ASSERT_TRUE(main) << shell.err();
    EXPECT_TRUE(eventually([&] { return last_width(second_record) == zoomed; }, 10s))
        << last_width(second_record);

    // Ctrl+0 gives the page its own size back.
    ASSERT_TRUE(press(desktop, main->id, {"ctrl+0"}));
    EXPECT_TRUE(eventually([&] { return last_width(second_record) == kMainSize.first; }, 10s))
        << last_width(second_record);
}

TEST(E2eKeys, AMainWindowResizedAndQuitComesBackAtThatSize) {
    PrivateDesktop desktop;
    TempDir home;
    const std::pair<int, int> resized{1400, 900};
    std::string prefs;
    {
        ShellProcess::Options options;
        options.home = home.path();
        ShellProcess shell(desktop, options);
        const auto main = main_window(desktop, shell);
        ASSERT_TRUE(main) << shell.err();
        prefs = read_file(shell.data_dir() / "desktop.toml");
        ASSERT_EQ(desktop
                      .tool({"xdotool", "windowsize", main->id, std::to_string(resized.first),
                             std::to_string(resized.second)})
                      .status,
                  0);
        ASSERT_TRUE(eventually([&] { return desktop.client_size(main->id) == resized; }, 10s))
            << "the window manager did not resize the window";
        ASSERT_TRUE(press(desktop, main->id, {"ctrl+q"}));
        ASSERT_EQ(shell.wait_exit(15s), 0) << shell.err();
    }
    ShellProcess::Options options;
    options.home = home.path();
    ShellProcess shell(desktop, options);
    const auto main = wait_for_window(desktop, shell.pid(), resized, kWindowWait);
    ASSERT_TRUE(main) << "no console at " << resized.first << "x" << resized.second << "; " << shell.err();
    // The preferences are the user's: the window's state does not go there.
    EXPECT_EQ(read_file(shell.data_dir() / "desktop.toml"), prefs);
}

// Where the window manager shows the window now (wmctrl's geometry of its client area); far away when gone.
std::pair<int, int> place_of(const PrivateDesktop& desktop, const std::string& id) {
    for (const auto& w : desktop.windows())
        if (w.id == id) return {w.x, w.y};
    return {-100000, -100000};
}

TEST(E2eKeys, AMovedAndThenMaximisedMainWindowComesBackMaximisedAndUnmaximisesToItsPlace) {
    PrivateDesktop desktop;
    TempDir home;
    const std::pair<int, int> size{1000, 700};
    std::pair<int, int> moved;
    {
        ShellProcess::Options options;
        options.home = home.path();
        ShellProcess shell(desktop, options);
        const auto main = main_window(desktop, shell);
        ASSERT_TRUE(main) << shell.err();
        ASSERT_EQ(desktop.tool({"xdotool", "windowsize", main->id, "1000", "700"}).status, 0);
        ASSERT_EQ(desktop.tool({"xdotool", "windowmove", main->id, "120", "90"}).status, 0);
        ASSERT_TRUE(eventually(
            [&] {
                moved = place_of(desktop, main->id);
                return desktop.client_size(main->id) == size && moved.first >= 0 && moved.first < 300 &&
                       moved.second >= 0 && moved.second < 300;
            },
            10s))
            << "the window manager did not move the window";
        std::this_thread::sleep_for(500ms);
        moved = place_of(desktop, main->id);
        ASSERT_EQ(
            desktop.tool({"wmctrl", "-i", "-r", main->id, "-b", "add,maximized_vert,maximized_horz"}).status,
            0);
        ASSERT_TRUE(eventually(
            [&] {
                const auto state = desktop.wm_state(main->id);
                return std::find(state.begin(), state.end(), "_NET_WM_STATE_MAXIMIZED_HORZ") != state.end();
            },
            10s));
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(press(desktop, main->id, {"ctrl+q"}));
        ASSERT_EQ(shell.wait_exit(15s), 0) << shell.err();
    }
    // Twice: a run that opened maximised and quit so keeps what the window returns to.
    std::optional<ShellProcess> shell;
    std::optional<PrivateDesktop::Window> main;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        if (shell) {
            ASSERT_TRUE(press(desktop, main->id, {"ctrl+q"}));
            ASSERT_EQ(shell->wait_exit(15s), 0) << shell->err();
            shell.reset();
        }
        ShellProcess::Options options;
        options.home = home.path();
        shell.emplace(desktop, options);
        main.reset();
        ASSERT_TRUE(eventually(
            [&] {
                for (const auto& w : desktop.windows())
                    if (w.pid == shell->pid() && w.title == kTitle && w.width > 1000) main = w;
                if (!main) return false;
                const auto state = desktop.wm_state(main->id);
                return std::find(state.begin(), state.end(), "_NET_WM_STATE_MAXIMIZED_HORZ") != state.end();
            },
            kWindowWait))
            << "the console did not come back maximised; " << shell->err();
        std::this_thread::sleep_for(500ms);
    }
    // Unmaximised, it goes back to the size and place it had before.
    ASSERT_EQ(
        desktop.tool({"wmctrl", "-i", "-r", main->id, "-b", "remove,maximized_vert,maximized_horz"}).status,
        0);
    std::pair<int, int> place;
    EXPECT_TRUE(eventually(
        [&] {
            place = place_of(desktop, main->id);
            return desktop.client_size(main->id) == size && std::abs(place.first - moved.first) <= 2 &&
                   std::abs(place.second - moved.second) <= 2;
        },
        10s))
        << "unmaximised at " << place.first << "," << place.second << ", was " << moved.first << ","
        << moved.second;
}

TEST(E2eKeys, APageThatHandlesF5ItselfIsNotReloadedWhileCtrlRStillReloads) {
    PrivateDesktop desktop;
    TempDir records;
    const auto record = records.path() / "record.jsonl";
    ShellProcess shell(desktop, recorded(record, {{"QUOR_COMPANION_PAGE_OWNS_F5", "1"}}));
    const auto main = main_window(desktop, shell);
    ASSERT_TRUE(main) << shell.err();
    ASSERT_TRUE(eventually([&] { return !inner_widths(record).empty(); }, 10s));
    const auto loads = page_loads(record);

    ASSERT_TRUE(press(desktop, main->id, {"F5"}));
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& report : requests(record, "POST", "/api/console/report"))
                if (report.value("query", "") == "key=F5") return true;
            return false;
        },
        10s))
        << "the page did not see F5";
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(page_loads(record), loads) << "the page was reloaded although it handled F5";

    ASSERT_TRUE(press(desktop, main->id, {"ctrl+r"}));
    EXPECT_TRUE(eventually([&] { return page_loads(record) > loads; }, 10s)) << "Ctrl+R did not reload";
}

TEST(E2eKeys, CtrlPOpensThePrintDialog) {
    PrivateDesktop desktop;
    ShellProcess shell(desktop);
    const auto main = main_window(desktop, shell);
    ASSERT_TRUE(main) << shell.err();
    ASSERT_TRUE(press(desktop, main->id, {"ctrl+p"}));
    const auto dialog = dialog_of(desktop, shell, "Print");
    ASSERT_TRUE(dialog) << shell.err();
    ASSERT_TRUE(press(desktop, dialog->id, {"Escape"}));
    EXPECT_TRUE(eventually([&] { return !window_exists(desktop, dialog->id); }, 10s));
    EXPECT_TRUE(shell.running());
}

// Ctrl+Q in the status window does what its Quit button does: the shell ends at once and its server with it,
// on a Latin layout and on a Cyrillic one, where the key that sits where Q is types "й". The layouts are the
// display's: us first, ru second, as a Russian user sets them up, and the key is typed in the ru group.
TEST(E2eKeys, CtrlQInTheStatusWindowQuitsOnAUsAndOnARussianLayout) {
    struct Case {
        const char* layout;
        const char* key;
    };
    for (const Case c : {Case{"us", "ctrl+q"}, Case{"ru", "ctrl+Cyrillic_shorti"}}) {
        SCOPED_TRACE(c.layout);
        PrivateDesktop desktop;
        ASSERT_EQ(desktop.tool({"setxkbmap", "-layout", "us,ru"}).status, 0);
        // Still starting: the splash is the shell's only window, and the server runs.
        ShellProcess shell(desktop, with_env({{"QUOR_COMPANION_NO_LISTENING_EVENT", "1"}}));
        const auto splash = splash_window(desktop, shell);
        ASSERT_TRUE(splash) << shell.err();
        ASSERT_TRUE(wait_for_status_page(desktop, splash->id));
        ASSERT_TRUE(eventually([&] { return servers(shell).size() == 1; }, 10s));
        ASSERT_TRUE(press(desktop, splash->id, {c.key}));
        EXPECT_EQ(shell.wait_exit(15s), 0) << shell.err();
        EXPECT_TRUE(eventually([&] { return servers(shell).empty(); }, 5s));
    }
}
