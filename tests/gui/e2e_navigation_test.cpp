// Where the console's own navigations go, driven the way a user drives them: links without a target, a
// download, a first page request that fails, a renderer that is killed.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "desktop.hpp"
#include "e2e.hpp"
#include "recording_opener.hpp"
#include "tcp_fixture.hpp"

using namespace testing_support;
using namespace testing_support::e2e;

namespace {

// Tab stops of the console page with no sessions: "Add session", four links, "Hang this page", then the links
// that stay in the window.
constexpr int kPlainMailTab = 7;
// Stops count from 1 in focus order: "Add session" is 1, the four links are 2 to 5, "Hang this
// page" is 6, so the links that stay in the window begin at 7. A focusable element added before
// them shifts these constants.
constexpr int kForeignLinkTab = 8;
constexpr int kAttachmentTab = 9;
// Stop 10 is skipped, as no test here follows it.
constexpr int kBrokenDownloadTab = 11;
constexpr int kShortDownloadTab = 12;

// The console keeps beating: two more heartbeats of "main" arrive.
bool keeps_beating(const std::filesystem::path& record) {
    // Two beats are asked for because one may already be under way when the count is taken; the
    // second shows that the page still runs afterwards. With 3 beats on record, it waits up to 10
    // s for a total of 5.
    const auto before = heartbeats(record, "main").size();
    return eventually([&] { return heartbeats(record, "main").size() >= before + 2; }, 10s);
}

// A home whose Downloads folder the desktop knows, for the save dialog to offer.
void make_downloads_home(const TempDir& home) {
    std::filesystem::create_directories(home / "Downloads");
    std::filesystem::create_directories(home / "config");
    // `$HOME` goes into the file unexpanded: the user-dirs format leaves it to the reader, so the
    // folder follows the home the shell runs with.
    write_file(home / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
}

// The shell's first window besides its console: the save dialog.
std::optional<PrivateDesktop::Window> save_dialog(const PrivateDesktop& desktop, const ShellProcess& shell,
                                                  const std::string& main_id) {
    // Any other window of the shell's process counts, whatever its title, so call this when the
    // console is the one window left. The result of the wait is dropped because `found` carries
    // it: it stays empty after 15 s without a match.
    std::optional<PrivateDesktop::Window> found;
    eventually(
        [&] {
            for (auto& w : desktop.windows())
                if (w.pid == shell.pid() && w.id != main_id) found = w;
            return found.has_value();
        },
        15s);
    return found;
}

std::vector<std::filesystem::path> files_under(const std::filesystem::path& dir,
                                               const std::filesystem::path& skip = {}) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    // The error_code overloads keep a folder that is missing or cannot be read from throwing; a
    // missing `dir` gives an empty list.
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!skip.empty() && it->path() == skip) {
            // Stops the next increment from descending into the skipped folder. `continue` alone
            // would pass over the folder's own entry and still list the files in it. The
            // comparison is by path, so `skip` has to be spelled with the same prefix as `dir`.
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(ec)) out.push_back(it->path());
    }
    return out;
}

}  // namespace

TEST(E2eNavigation, AMailLinkWithoutATargetReachesTheOpenerWholeAndTheConsoleKeepsBeating) {
    RecordingOpener opener;
    PrivateDesktop desktop;
    TempDir dir;
    const auto record = dir / "record";
    ShellProcess shell(desktop, recorded(record));
    const auto main = main_window(desktop, shell);
    ASSERT_TRUE(main) << shell.err();

    ASSERT_TRUE(press(desktop, main->id, tabs_then_return(kPlainMailTab)));
    ASSERT_TRUE(opener.wait_calls(1, 10s));
    // The whole text recorded by the opener is compared, so the link has to arrive with its
    // escapes and its `&body=` part unchanged.
    EXPECT_EQ(opener.calls(),
              "mailto:team@example.org?subject=Quor%20Mirel&body=from%20the%20console|password=\n");
    EXPECT_TRUE(keeps_beating(record));
    // One request for the page over the whole test: the link neither reloaded the console nor led
    // it away and back.
    EXPECT_EQ(requests(record, "GET", "/").size(), 1u);
    EXPECT_TRUE(window_exists(desktop, main->id));
}

// A link the desktop cannot be handed (no opener on PATH) is named in desktop.log by where it leads, never
// with its path or query.
TEST(E2eNavigation, ALinkWithoutAnOpenerGetsOneLineInTheDesktopLog) {
    // The Content-Length of 7 is the length of the body "foreign"; the two have to change
    // together.
    TcpFixture foreign(TcpFixture::answer("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nforeign"));
    struct Case {
        const char* name;
        int tab;
        std::string line;
    };
    // The mail link has no host, so its line ends at the scheme; the web link's line keeps host
    // and port and drops `/elsewhere?secret=1`.
    const Case cases[] = {
        {"mail", kPlainMailTab, "无法用 xdg-open 打开链接 mailto:：No such file or directory (os error 2)\n"},
        {"web", kForeignLinkTab,
         "无法用 xdg-open 打开链接 http://" + foreign.addr() + "：No such file or directory (os error 2)\n"},
    };
    PrivateDesktop desktop;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty directory becomes the shell's whole PATH, so the search for xdg-open ends in
        // error 2, the text that both expected lines carry.
        TempDir bare_path;
        TempDir dir;
        ShellProcess shell(desktop,
                           recorded(dir / "record", {{"PATH", bare_path.path().string()},
                                                     {"QUOR_COMPANION_FOREIGN_URL",
                                                      "http://" + foreign.addr() + "/elsewhere?secret=1"}}));
        const auto main = main_window(desktop, shell);
        ASSERT_TRUE(main) << shell.err();
        ASSERT_TRUE(press(desktop, main->id, tabs_then_return(c.tab)));
        // Equality with the whole log also shows that the failure is written once and that the
        // start of the shell logged nothing.
        EXPECT_TRUE(eventually([&] { return desktop_log(shell) == c.line; }, 10s)) << desktop_log(shell);
        EXPECT_TRUE(window_exists(desktop, main->id));
    }
}

TEST(E2eNavigation, ACrossOriginLinkGoesToTheOpenerAndTheOtherSiteSeesNoRequest) {
    TcpFixture foreign(TcpFixture::answer("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nforeign"));
    const std::string foreign_url = "http://" + foreign.addr() + "/elsewhere?from=console";
    RecordingOpener opener;
    PrivateDesktop desktop;
    TempDir dir;
    const auto record = dir / "record";
    ShellProcess shell(desktop, recorded(record, {{"QUOR_COMPANION_FOREIGN_URL", foreign_url}}));
    const auto main = main_window(desktop, shell);
    ASSERT_TRUE(main) << shell.err();

    ASSERT_TRUE(press(desktop, main->id, tabs_then_return(kForeignLinkTab)));
    ASSERT_TRUE(opener.wait_calls(1, 10s));
    EXPECT_EQ(opener.calls(), foreign_url + "|password=\n");
    EXPECT_TRUE(keeps_beating(record)) << "the console page stays and runs";
    // WebKit may open a connection ahead of a top-level navigation it lets through; no request goes on it.
    std::this_thread::sleep_for(2500ms);
    // The fixture would have answered and kept a request, so an empty string after the wait shows
    // that none was sent, even if a connection was opened.
    EXPECT_EQ(foreign.last_request(), "");
    EXPECT_EQ(requests(record, "GET", "/").size(), 1u);
    EXPECT_TRUE(window_exists(desktop, main->id));
}

TEST(E2eNavigation, AnAttachmentIsWrittenOnlyWhereTheSaveDialogSaysAndCancelWritesNothing) {
    TempDir home;
    make_downloads_home(home);
    const auto downloads = home / "Downloads";
    PrivateDesktop desktop;
    TempDir dir;
    const auto record = dir / "record";
    auto options = recorded(record);
    options.home = home.path();
    ShellProcess shell(desktop, options);
    const auto main = main_window(desktop, shell);
    ASSERT_TRUE(main) << shell.err();
    // The web engine's own store lies under the home and can change without a download, so it is
    // left out of the listings compared below.
    const auto webkit_data = shell.data_dir() / "webkit";
    const auto before = files_under(home.path(), webkit_data);

    ASSERT_TRUE(press(desktop, main->id, tabs_then_return(kAttachmentTab)));
    auto dialog = save_dialog(desktop, shell, main->id);
    ASSERT_TRUE(dialog) << "no save dialog";
    std::this_thread::sleep_for(1500ms);
    // The pause gives a file written too early, under a temporary name for instance, time to show
    // up in the listing.
    EXPECT_EQ(files_under(home.path(), webkit_data), before) << "something was written before the answer";
    // The request has already gone out while the dialog is open: the download starts first, and
    // the answer decides where it is written.
    EXPECT_FALSE(requests(record, "GET", "/files/report.txt").empty());
    // The dialog offers the Downloads folder and the server's name without its folder part and leading dot.
    ASSERT_TRUE(press(desktop, dialog->id, {"Return"}));
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(downloads / "report.txt"); }, 10s))
        << testing::PrintToString(files_under(home.path(), webkit_data));
    EXPECT_TRUE(eventually([&] { return read_file(downloads / "report.txt") == "Quor Mirel report\n"; }, 5s));

    // The listings hold paths and not contents, so a file written over the first one would go
    // unnoticed. With it removed, anything that Cancel writes there appears as a new entry.
    std::filesystem::remove(downloads / "report.txt");
    ASSERT_TRUE(eventually([&] { return !window_exists(desktop, dialog->id); }, 5s));
    // GTK records the saved file among the recent ones a moment after the dialog has gone.
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& file : files_under(home.path(), webkit_data))
                if (file.filename() == "recently-used.xbel" &&
                    read_file(file).find("report.txt") != std::string::npos)
                    return true;
            return false;
        },
        10s))
        << testing::PrintToString(files_under(home.path(), webkit_data));
    // Taken after the recent-files list has appeared; otherwise its late arrival would look like
    // something that Cancel wrote.
    const auto after_first = files_under(home.path(), webkit_data);
    // Return alone is enough: the focus is still on the attachment link from the first round.
    ASSERT_TRUE(press(desktop, main->id, {"Return"}));
    dialog = save_dialog(desktop, shell, main->id);
    ASSERT_TRUE(dialog) << "no save dialog the second time";
    ASSERT_TRUE(press(desktop, dialog->id, {"Escape"}));
    ASSERT_TRUE(eventually([&] { return !window_exists(desktop, dialog->id); }, 5s));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(files_under(home.path(), webkit_data), after_first) << "Cancel wrote something";
    EXPECT_EQ(requests(record, "GET", "/").size(), 1u) << "the console stayed on its page";
    // A cancelled download is the user's choice and leaves no failure line in the log.
    EXPECT_EQ(desktop_log(shell), "");
}

// A download whose connection is reset, and one that ends short of its length with an orderly close (which
// WebKit itself reports as finished).
TEST(E2eNavigation, ADownloadThatBreaksOffGetsOneLineInTheDesktopLog) {
    // Each round has its own home, display and shell, so the log of the second holds nothing from
    // the first.
    for (const auto& [tabs, path] :
         {std::pair{kBrokenDownloadTab, "broken"}, std::pair{kShortDownloadTab, "short"}}) {
        SCOPED_TRACE(path);
        TempDir home;
        make_downloads_home(home);
        PrivateDesktop desktop;
        TempDir dir;
        auto options = recorded(dir / "record");
        options.home = home.path();
        ShellProcess shell(desktop, options);
        const auto main = main_window(desktop, shell);
        ASSERT_TRUE(main) << shell.err();

        ASSERT_TRUE(press(desktop, main->id, tabs_then_return(tabs)));
        const auto dialog = save_dialog(desktop, shell, main->id);
        ASSERT_TRUE(dialog) << "no save dialog";
        ASSERT_TRUE(press(desktop, dialog->id, {"Return"}));
        // The port is chosen at run time and the reason depends on how the download broke, so both
        // are left open. `[^\n]+` keeps the reason on one line, and regex_match has to cover the
        // whole log, so a second line fails the test.
        const std::regex line("下载失败：http://127\\.0\\.0\\.1:[0-9]+/files/" + std::string(path) +
                              "\\.txt：[^\n]+\n");
        EXPECT_TRUE(eventually([&] { return std::regex_match(desktop_log(shell), line); }, 15s))
            << desktop_log(shell);
        // The line may be there before the download has fully wound down; the second look catches
        // another one written late.
        std::this_thread::sleep_for(1s);
        EXPECT_TRUE(std::regex_match(desktop_log(shell), line)) << "one line: " << desktop_log(shell);
        EXPECT_TRUE(window_exists(desktop, main->id));
    }
}

TEST(E2eNavigation, WhenTheFirstPageRequestIsResetTheConsoleComesUpAndBeatsWithinSeconds) {
    PrivateDesktop desktop;
    TempDir dir;
    const auto record = dir / "record";
    ShellProcess shell(desktop, recorded(record, {{"QUOR_COMPANION_RESET_FIRST_PAGE", "1"}}));
    const auto started = std::chrono::steady_clock::now();
    // The wait may last 20 s, but the limit of 15 s below decides, counted from just after the
    // launch and including the wait for the first heartbeat.
    const auto main = main_window(desktop, shell, 20s);
    ASSERT_TRUE(main) << shell.err() << desktop_log(shell);
    EXPECT_TRUE(eventually([&] { return !heartbeats(record, "main").empty(); }, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    // At least two requests: the one that was reset and the one that brought the page.
    EXPECT_GE(requests(record, "GET", "/").size(), 2u);
    EXPECT_TRUE(
        eventually([&] { return windows_of(desktop, shell.pid(), kTitle, kSplashSize).empty(); }, 5s));
    // The server was started once, so the console recovered by asking again and not by way of a
    // new server.
    EXPECT_EQ(server_starts(shell), 1u);
}

TEST(E2eNavigation, AKilledRendererIsReloadedAtOnceAndAFourthCrashInTheMinuteIsLeftToTheWatchdog) {
    PrivateDesktop desktop;
    TempDir dir;
    const auto record = dir / "record";
    ShellProcess shell(desktop, recorded(record));
    const auto main = main_window(desktop, shell);
    ASSERT_TRUE(main) << shell.err();
    // Another window has the focus, so the watchdog stays out of it.
    Process other({"xmessage", "-title", "other", "another program"}, desktop.env());
    const auto other_window = desktop.wait_for_window("other", 10s);
    ASSERT_TRUE(other_window);
    ASSERT_TRUE(desktop.activate_window(other_window->id));
    ASSERT_TRUE(eventually([&] { return desktop.active_window() == other_window->id; }, 5s));

    // The log names one of two reasons, a crash or a memory limit exceeded, and either is
    // accepted.
    const std::regex reloaded("渲染进程已结束（main，(崩溃|超出内存上限)），重新加载页面");
    for (int crash = 1; crash <= 4; ++crash) {
        SCOPED_TRACE(crash);
        std::vector<pid_t> renderers;
        ASSERT_TRUE(eventually(
            [&] {
                renderers = shell.marked("WebKitWebProces");
                // Waits for exactly one web process, since the old one may still be listed next to
                // its successor just after a reload and the signal has to hit the live one.
                return renderers.size() == 1;
            },
            10s))
            << renderers.size() << " web processes";
        // This holds back the first round alone: the record keeps earlier beats, and rounds 2 to 4
        // follow a round that has already seen a fresh one.
        ASSERT_TRUE(eventually([&] { return !heartbeats(record, "main").empty(); }, 10s));
        const auto pages = requests(record, "GET", "/").size();
        // Read before the signal is sent, so that a beat stamped later can count as coming from
        // the reloaded page. Crashes 1 and 3 use SIGKILL, 2 and 4 SIGABRT, so both ways of dying
        // are covered.
        const long long killed_at = epoch_ms();
        ::kill(renderers.front(), crash % 2 ? SIGKILL : SIGABRT);
        // One line per crash: after crash 3 the log holds three line ends. The fourth crash gets
        // its line too, although no reload follows.
        ASSERT_TRUE(
            eventually([&] { return occurrences(desktop_log(shell), "\n") == std::size_t(crash); }, 5s))
            << desktop_log(shell);
        if (crash < 4) {
            EXPECT_TRUE(eventually(
                [&] {
                    const auto beats = heartbeats(record, "main");
                    return !beats.empty() && beats.back()["t"].get<long long>() > killed_at;
                },
                5s))
                << "no heartbeat within 5 s of the kill";
            EXPECT_EQ(requests(record, "GET", "/").size(), pages + 1);
        } else {
            // Nothing marks the absence of a reload, so the test waits well past the moment at
            // which the earlier ones came. All four rounds have to fit into the minute over which
            // the shell counts.
            std::this_thread::sleep_for(3s);
            EXPECT_EQ(requests(record, "GET", "/").size(), pages)
                << "a fourth crash in the minute reloads nothing";
        }
    }
    const auto log = desktop_log(shell);
    std::size_t reloads = 0;
    // Of the four lines, three announce a reload and match; the last one hands over to the
    // watchdog and does not.
    for (auto it = std::sregex_iterator(log.begin(), log.end(), reloaded); it != std::sregex_iterator(); ++it)
        ++reloads;
    EXPECT_EQ(reloads, 3u) << log;
    EXPECT_NE(log.find("一分钟内已重新加载 3 次，交给看门狗"), std::string::npos) << log;
    EXPECT_TRUE(window_exists(desktop, main->id));
    EXPECT_TRUE(shell.running());
}

namespace {

// Drags the URL from a drag source window onto the middle of `target` with the pointer, as a user does.
bool drop_link(const PrivateDesktop& desktop, const std::string& url, const PrivateDesktop::Window& target) {
    // The source lives until this function returns. On X11 the target fetches the dropped data
    // from it, which is why the command below ends with a pause after the button is released.
    Process source({std::string(QM_BIN_DIR) + "/../tests/qm_drag_source", url}, desktop.env());
    const auto from = desktop.wait_for_window("drag source", 10s);
    if (!from) return false;
    const int fx = from->x + from->width / 2, fy = from->y + from->height / 2;
    const int tx = target.x + target.width / 2, ty = target.y + target.height / 2;
    // One xdotool call carries the whole gesture from press to release. `--sync` waits until the
    // pointer has arrived, so the button goes down on the source and not on the way to it.
    std::vector<std::string> argv{"xdotool",          "mousemove", "--sync", std::to_string(fx),
                                  std::to_string(fy), "mousedown", "1"};
    for (int step = 1; step <= 10; ++step) {
        // Moves in ten steps, as a toolkit begins a drag on motion with the button held.
        // Multiplying before dividing makes the last step land exactly on the target: from 100 to
        // 600, step 1 gives 150 and step 10 gives 600.
        argv.insert(argv.end(), {"sleep", "0.05", "mousemove", std::to_string(fx + (tx - fx) * step / 10),
                                 std::to_string(fy + (ty - fy) * step / 10)});
    }
    // The nudge of two pixels gives the target one more motion event after it has had time to
    // react to the drag, and the next pause lets it answer before the release.
    argv.insert(argv.end(), {"sleep", "0.5", "mousemove", std::to_string(tx + 2), std::to_string(ty + 2),
                             "sleep", "0.5", "mouseup", "1", "sleep", "0.5"});
    // Success means that xdotool ran, not that the target took the drop; callers check that by
    // what the opener receives.
    return desktop.tool(argv).status == 0;
}

}  // namespace

TEST(E2eNavigation,
     ALinkDroppedOnTheFailurePageLoadsNothingWhileOnTheConsoleItGoesToTheOpenerAndAFileNowhere) {
    TcpFixture foreign(TcpFixture::answer("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nforeign"));
    const std::string url = "http://" + foreign.addr() + "/dropped?x=1";
    RecordingOpener opener;
    PrivateDesktop desktop;

    {
        // This shell ends with the block, while the opener and the display go on to the second
        // half. Its record must still be empty then, because the console's drop is compared with
        // the full record.
        ShellProcess failed(desktop, with_env({{"QUOR_COMPANION_BIND_FAIL", "in-use"}}));
        const auto splash = splash_window(desktop, failed);
        ASSERT_TRUE(splash) << failed.err();
        ASSERT_TRUE(eventually([&] { return server_starts(failed) == 1; }, 10s));
        ASSERT_TRUE(wait_for_failure_page(desktop, splash->id));
        // These five points stand for the page: if the dropped address had loaded, the repaint
        // would show in at least one of them.
        const std::vector<std::pair<int, int>> points{{2, 2}, {260, 120}, {260, 150}, {260, 190}, {100, 300}};
        std::vector<std::optional<Rgb>> before;
        for (auto [x, y] : points)
            before.push_back(pixel(desktop, splash->id, x, y));

        ASSERT_TRUE(drop_link(desktop, url, *splash));
        std::this_thread::sleep_for(2s);
        ASSERT_TRUE(window_exists(desktop, splash->id));
        std::vector<std::optional<Rgb>> after;
        for (auto [x, y] : points)
            after.push_back(pixel(desktop, splash->id, x, y));
        EXPECT_EQ(after, before) << "the failure page changed";
        EXPECT_EQ(foreign.last_request(), "");
        EXPECT_EQ(opener.calls(), "") << "a status page hands nothing on";
    }

    // The same drop on the console is a navigation away from it: the desktop gets it, the console stays.
    TempDir dir;
    const auto record = dir / "record";
    ShellProcess shell(desktop, recorded(record));
    const auto main = main_window(desktop, shell);
    ASSERT_TRUE(main) << shell.err();
    ASSERT_TRUE(drop_link(desktop, url, *main));
    EXPECT_TRUE(opener.wait_calls(1, 10s)) << "the drop did not arrive: the pointer drag failed";
    EXPECT_EQ(opener.calls(), url + "|password=\n");
    EXPECT_EQ(requests(record, "GET", "/").size(), 1u);
    EXPECT_EQ(foreign.last_request(), "");

    // A dropped file is no web or mail link: it goes nowhere, and the console stays and beats.
    TempDir files;
    write_file(files / "notes.txt", "a file");
    // The path is absolute, so the address has three slashes after `file:`.
    ASSERT_TRUE(drop_link(desktop, "file://" + (files / "notes.txt").string(), *main));
    std::this_thread::sleep_for(2s);
    // The record still holds the one line from the web link, so the file added nothing.
    EXPECT_EQ(opener.calls(), url + "|password=\n");
    EXPECT_EQ(requests(record, "GET", "/").size(), 1u);
    EXPECT_TRUE(keeps_beating(record));
    EXPECT_TRUE(window_exists(desktop, main->id));
}

TEST(E2eNavigation, ADropIsTheUsersOnlyForTheDroppedLinkNotForWhatAFrameDoesMeanwhile) {
    // A frame of another site that sends the top elsewhere ten times a second.
    const std::string page =
        "<!DOCTYPE html><body><script>var n=0;setInterval(function(){top.location=location.origin+'/flood?n='+"
        "(n++);},100);</script></body>";
    // The length is computed from the page, so the script can be edited freely. Its addresses
    // start with the frame's own origin, so they differ from both the console's and the dropped
    // one.
    TcpFixture frame(TcpFixture::answer(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
        "\r\nConnection: close\r\n\r\n" + page));
    TcpFixture foreign(TcpFixture::answer("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nforeign"));
    const std::string url = "http://" + foreign.addr() + "/dropped?x=1";
    RecordingOpener opener;
    PrivateDesktop desktop;
    ShellProcess shell(desktop,
                       with_env({{"QUOR_COMPANION_FRAME_URL", "http://" + frame.addr() + "/frame"}}));
    const auto main = main_window(desktop, shell);
    ASSERT_TRUE(main) << shell.err();
    // The frame has to be connected before the drag starts, so that its attempts overlap with the
    // user's gesture.
    ASSERT_TRUE(eventually([&] { return frame.connections() >= 1; }, 10s));

    ASSERT_TRUE(drop_link(desktop, url, *main));
    EXPECT_TRUE(opener.wait_calls(1, 10s)) << "the drop did not arrive: the pointer drag failed";
    // Checks that nothing of the frame's follows.
    std::this_thread::sleep_for(2s);
    // The drag contains about 2 s of pauses and the wait adds 2 s more, so at ten attempts a
    // second the frame tries some forty times. One of them reaching the opener would add a line
    // and break the equality.
    EXPECT_EQ(opener.calls(), url + "|password=\n");
}
