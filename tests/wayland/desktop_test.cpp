// A small leg of the end-to-end tests on Wayland, under headless mutter: start to console, the failure page
// and Retry, Ctrl+Q and the quit dialog, the save dialog, the remembered size; and a compositor without any
// seat, where GTK's lookups of a keyboard must not make the shell complain.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e.hpp"
#include "temp_dir.hpp"
#include "wayland.hpp"

using namespace testing_support;
using namespace testing_support::e2e;

namespace {

// The number of Tab presses before Return, so a new focusable element ahead of the link on that
// page shifts it.
constexpr int kAttachmentTab = 9;  // the console page's attachment link

// A heartbeat shows that the page is running, not that its window is visible. Tests that type or
// count windows therefore wait for console_shown as well.
bool console_beats(const std::filesystem::path& record) {
    return eventually([&] { return !heartbeats(record, "main").empty(); }, kWindowWait);
}

// The main window is shown, beside the splash, once its page has loaded.
bool console_shown(const ShellProcess& shell) {
    // The count comes from the shell's protocol log and includes windows closed since, so it only
    // grows. Two is enough even if the splash has already gone.
    return eventually([&] { return toplevels(shell.err()) >= 2; }, kWindowWait);
}

}  // namespace

TEST(WaylandDesktopLeg, StartsToTheConsoleWithoutAComplaintWithASeatOrWithout) {
    // Each round has its own compositor, directory and shell. They are destroyed in reverse order,
    // so the shell ends before the compositor it is connected to.
    for (auto compositor : {WaylandDesktop::Compositor::Mutter, WaylandDesktop::Compositor::SeatlessWeston}) {
        SCOPED_TRACE(compositor == WaylandDesktop::Compositor::Mutter ? "mutter" : "weston without a seat");
        WaylandDesktop desktop(compositor);
        TempDir dir;
        const auto record = dir / "record";
        ShellProcess shell(desktop, recorded(record));
        ASSERT_TRUE(console_beats(record)) << shell.err();
        ASSERT_TRUE(console_shown(shell)) << shell.err();
        // Complaints may come after the window is shown, so they get a moment to reach the log.
        std::this_thread::sleep_for(1s);
        // Comparing with an empty list makes a failure print the complaints themselves.
        EXPECT_EQ(shell_complaints(shell.err()), std::vector<std::string>{});
    }
}

TEST(WaylandDesktopLeg, TheFailurePagesRetryWorksFromTheKeyboard) {
    WaylandDesktop desktop;
    ShellProcess shell(desktop, with_env({{"QUOR_COMPANION_BIND_FAIL", "in-use"}}));
    // Both halves are needed: before the first start there are no servers either, so an empty list
    // alone would pass too early.
    ASSERT_TRUE(eventually([&] { return server_starts(shell) == 1 && servers(shell).empty(); }, 20s));
    // The status page has loaded and shows the failure.
    std::this_thread::sleep_for(1500ms);
    // Retry has the focus.
    ASSERT_TRUE(desktop.type({"Return"}));
    // The forced port conflict stays in the shell's environment, so the test counts a second start
    // and does not wait for a console.
    EXPECT_TRUE(eventually([&] { return server_starts(shell) == 2; }, 10s)) << server_log(shell);
    EXPECT_TRUE(shell.running());
}

TEST(WaylandDesktopLeg, CtrlQWithRunningSessionsAsksAndTheDialogsQuitEndsTheShell) {
    WaylandDesktop desktop;
    TempDir dir;
    const auto record = dir / "record";
    ShellProcess shell(desktop,
                       recorded(record, {{"QUOR_COMPANION_SESSIONS", "a"}, {"QUOR_COMPANION_LANG", "en"}}));
    ASSERT_TRUE(console_beats(record)) << shell.err();
    ASSERT_TRUE(console_shown(shell)) << shell.err();
    // The baseline for the dialogs below. The first dialog still counts after it is dismissed,
    // which is why the second one is expected at two above it.
    const auto windows = toplevels(shell.err());

    ASSERT_TRUE(desktop.type({"ctrl+q"}));
    ASSERT_TRUE(eventually([&] { return toplevels(shell.err()) == windows + 1; }, 10s)) << "no quit dialog";
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(desktop.type({"Escape"}));
    // Time for a wrong quit to happen; checking at once would pass even if Escape had ended the
    // shell.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(shell.running());

    ASSERT_TRUE(desktop.type({"ctrl+q"}));
    ASSERT_TRUE(eventually([&] { return toplevels(shell.err()) == windows + 2; }, 10s)) << "no second dialog";
    std::this_thread::sleep_for(500ms);
    // Tab moves the focus to the quit button first, as it does not start there.
    ASSERT_TRUE(desktop.type({"Tab", "Return"}));  // "Quit"
    EXPECT_EQ(shell.wait_exit(15s), 0) << shell.err();
    // Server processes may outlast the shell briefly, so their end is polled for.
    EXPECT_TRUE(eventually([&] { return servers(shell).empty(); }, 5s));
}

TEST(WaylandDesktopLeg, AnAttachmentIsSavedWhereTheSaveDialogSays) {
    TempDir home;
    std::filesystem::create_directories(home / "Downloads");
    std::filesystem::create_directories(home / "config");
    // The downloads folder is set inside the temporary home, so the dialog's proposal is known.
    // This must be in place before the shell starts.
    write_file(home / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    WaylandDesktop desktop;
    TempDir dir;
    const auto record = dir / "record";
    auto options = recorded(record);
    options.home = home.path();
    ShellProcess shell(desktop, options);
    ASSERT_TRUE(console_beats(record)) << shell.err();
    ASSERT_TRUE(console_shown(shell)) << shell.err();
    const auto windows = toplevels(shell.err());

    ASSERT_TRUE(desktop.type(tabs_then_return(kAttachmentTab)));
    ASSERT_TRUE(eventually([&] { return toplevels(shell.err()) == windows + 1; }, 15s)) << "no save dialog";
    // The pause lets the dialog get ready for keys. It also gives a download that did not wait for
    // the answer time to show up in the check below.
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(std::filesystem::exists(home / "Downloads" / "report.txt")) << "saved before the answer";
    // Return accepts the proposed folder and name unchanged.
    ASSERT_TRUE(desktop.type({"Return"}));
    // The content is polled, not just the file's existence, since the file may appear before all
    // of it is written.
    EXPECT_TRUE(eventually(
        [&] { return read_file(home / "Downloads" / "report.txt") == "Quor Mirel report\n"; }, 10s));
}

TEST(WaylandDesktopLeg, TheMainWindowComesBackAtItsRememberedSize) {
    WaylandDesktop desktop;
    TempDir home;
    const std::pair<int, int> remembered{1400, 900};
    ShellProcess::Options options;
    options.home = home.path();
    {
        // What the shell remembered when it last quit; Wayland keeps no place, only the size.
        const auto data = ShellProcess::home_env(home.path()).at("XDG_DATA_HOME").value();
        std::filesystem::create_directories(std::filesystem::path(data) / "org.quormirel.QuorMirel");
        write_file(std::filesystem::path(data) / "org.quormirel.QuorMirel" / "window-state.json",
                   R"({"zoom": 1.0, "main": {"width": 1400, "height": 900}})");
    }
    ShellProcess shell(desktop, options);
    ASSERT_TRUE(console_shown(shell)) << shell.err();
    // The size is the inner one: GTK's own title bar comes on top of its height.
    std::vector<std::pair<int, int>> sizes;
    EXPECT_TRUE(eventually(
        [&] {
            sizes = window_geometries(shell.err());
            // The width must match exactly, while the height may exceed 900 by up to 79 pixels for
            // the title bar. The list is kept outside the lambda so that a failure can print the
            // last sizes seen.
            return std::any_of(sizes.begin(), sizes.end(), [&](const auto& size) {
                return size.first == remembered.first && size.second >= remembered.second &&
                       size.second < remembered.second + 80;
            });
        },
        10s))
        << testing::PrintToString(sizes);
    // No logged size may have the default width, so a window that opened at 1280 and was resized
    // afterwards fails too.
    EXPECT_FALSE(std::any_of(sizes.begin(), sizes.end(), [](const auto& size) { return size.first == 1280; }))
        << "the first-time size";

    // No sessions are set up here, so quitting needs no answer to a dialog.
    ASSERT_TRUE(desktop.type({"ctrl+q"}));
    ASSERT_EQ(shell.wait_exit(15s), 0) << shell.err();
    const auto saved = read_file(shell.data_dir() / "window-state.json");
    EXPECT_NE(saved.find("\"width\": 1400"), std::string::npos) << saved;
    // The saved height must be the inner one again. If the title bar were included, the window
    // would grow with each restart.
    EXPECT_NE(saved.find("\"height\": 900"), std::string::npos) << saved;
}

TEST(WaylandDesktopLeg, TheConsolesOwnPromptIsTheShellsDialogAndCtrlQQuitsFromThePrintDialog) {
    constexpr int kAskNameTab = 14;  // the console page's own prompt button
    WaylandDesktop desktop;
    TempDir dir;
    const auto record = dir / "record";
    ShellProcess shell(desktop, recorded(record));
    ASSERT_TRUE(console_beats(record)) << shell.err();
    ASSERT_TRUE(console_shown(shell)) << shell.err();
    const auto windows = toplevels(shell.err());

    ASSERT_TRUE(desktop.type(tabs_then_return(kAskNameTab)));
    ASSERT_TRUE(eventually([&] { return toplevels(shell.err()) == windows + 1; }, 10s)) << "no prompt";
    std::this_thread::sleep_for(500ms);
    // The letters go into the prompt's text field and Return accepts it; the page then reports the
    // answer in the query of a POST.
    ASSERT_TRUE(desktop.type({"a", "d", "a", "Return"}));
    EXPECT_TRUE(eventually(
        [&] {
            // The empty default covers recorded requests that have no query.
            for (const auto& entry : requests(record, "POST", "/api/console/report"))
                if (entry.value("query", "") == "prompt=ada") return true;
            return false;
        },
        10s))
        << testing::PrintToString(requests(record, "POST", "/api/console/report"));

    ASSERT_TRUE(desktop.type({"ctrl+p"}));
    // Two above the baseline, because the answered prompt is still in the count.
    ASSERT_TRUE(eventually([&] { return toplevels(shell.err()) == windows + 2; }, 10s)) << "no print dialog";
    std::this_thread::sleep_for(1s);
    // The print dialog is still open, so the shortcut has to work from there and not only from the
    // main window.
    ASSERT_TRUE(desktop.type({"ctrl+q"}));
    EXPECT_EQ(shell.wait_exit(15s), 0) << shell.err();
}

TEST(WaylandDesktopLeg, AConsolePopupComesUpOnceItsPageIsInItAndBeatsUnderItsLabel) {
    WaylandDesktop desktop;
    TempDir dir;
    const auto record = dir / "record";
    ShellProcess shell(desktop, recorded(record));
    ASSERT_TRUE(console_beats(record)) << shell.err();
    ASSERT_TRUE(console_shown(shell)) << shell.err();
    const auto before = toplevels(shell.err());
    // The console page's popup link, the second in the tab order.
    ASSERT_TRUE(desktop.type(tabs_then_return(2)));
    // The popup beats under a label of its own, so the main window's beats cannot satisfy this.
    EXPECT_TRUE(eventually([&] { return !heartbeats(record, "quor-mirel-window-0").empty(); }, 15s));
    // Exactly one more window is expected for the popup.
    EXPECT_TRUE(eventually([&] { return toplevels(shell.err()) == before + 1; }, 10s)) << shell.err();
}
