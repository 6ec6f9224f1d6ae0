// Downloads are the user's: a frame of another site that starts them by itself gets no save dialog, a window
// asks one question at a time, a saved download shows its progress with Cancel in the window, and neither
// Cancel, quitting nor "Replace" over a link leaves anything written where it should not be.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop.hpp"
#include "e2e.hpp"
#include "free_port.hpp"
#include "platform/manifest.hpp"
#include "tcp_fixture.hpp"

using namespace testing_support;
using namespace testing_support::e2e;

namespace {

namespace fs = std::filesystem;

constexpr int kAttachmentTab = 9;
constexpr int kSlowDownloadTab = 17;  // after the buttons in the corner

// A home whose Downloads folder the desktop knows, for the save dialog to offer, and a known port for the
// console.
struct DownloadsHome {
    TempDir home;
    std::uint16_t port = free_loopback_port();
    DownloadsHome() {
        fs::create_directories(home / "Downloads");
        fs::create_directories(home / "config");
        write_file(home / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
        const fs::path data = home / "data" / std::string(manifest::kIdentifier);
        fs::create_directories(data);
        write_file(data / "desktop.toml", "port = " + std::to_string(port) + "\n");
    }
    fs::path downloads() const { return home / "Downloads"; }
    std::string console() const { return "http://127.0.0.1:" + std::to_string(port); }
    ShellProcess::Options options(EnvChanges env = {}) const {
        ShellProcess::Options options = with_env(std::move(env));
        options.home = home.path();
        return options;
    }
    // The console page framing "/" of `site`, which reads the console's address from its query.
    ShellProcess::Options framed_by(const TcpFixture& site) const {
        return options({{"QUOR_COMPANION_FRAME_URL", "http://" + site.addr() + "/?console=" + console()}});
    }
};

// The shell's windows besides `known` (its console, a dialog already seen): save dialogs and their questions.
std::vector<PrivateDesktop::Window> other_windows(const PrivateDesktop& desktop, const ShellProcess& shell,
                                                  const std::vector<std::string>& known) {
    std::vector<PrivateDesktop::Window> out;
    for (auto& w : desktop.windows())
        if (w.pid == shell.pid() && std::find(known.begin(), known.end(), w.id) == known.end())
            out.push_back(w);
    return out;
}

std::optional<PrivateDesktop::Window> next_window(const PrivateDesktop& desktop, const ShellProcess& shell,
                                                  const std::vector<std::string>& known,
                                                  std::chrono::milliseconds timeout = 15s) {
    std::optional<PrivateDesktop::Window> found;
    eventually(
        [&] {
            auto others = other_windows(desktop, shell, known);
            if (!others.empty()) found = others.front();
            return found.has_value();
        },
        timeout);
    return found;
}

// A site of its own for the frame over the console page: "/" is the frame's page, "/file.txt..." an
// attachment.
TcpFixture::Script frame_site(std::string page) {
    return [page = std::move(page)](TcpFixture::Connection& connection) {
        const std::string request = connection.read_request();
        if (request.starts_with("GET /file.txt")) {
            connection.send(
                "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; "
                "filename=\"frame.txt\"\r\nContent-Length: 6\r\nConnection: close\r\n\r\nframe\n");
            return;
        }
        connection.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                        std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
    };
}

// Twenty downloads that start by themselves, at `target` followed by a number, and a link to click.
std::string page_with_twenty_downloads(const std::string& target) {
    return "<!DOCTYPE html><body style=\"margin:0\"><a id=\"dl\" href=\"/file.txt\" style=\"display:block;"
           "width:400px;height:200px;font:40px sans-serif\">Download</a><script>var target = " +
           (target.empty() ? std::string("'/file.txt?n='")
                           : "new URLSearchParams(location.search).get('console') + '" + target + "?n='") +
           ";for (var i = 0; i < 20; i++) { var f = document.createElement('iframe'); f.style.display = 'none'; "
           "f.src = target + i; document.body.appendChild(f); }</script></body>";
}

std::string read_file_if(const fs::path& file) {
    std::error_code ec;
    return fs::is_regular_file(file, ec) ? read_file(file) : std::string();
}

std::uintmax_t size_of(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : size;
}

// WebKit writes a download into "<name>.wkdownload" beside an empty placeholder under the final name.
fs::path in_progress(const fs::path& file) {
    return file.string() + ".wkdownload";
}
std::uintmax_t partial_size(const fs::path& file) {
    return std::max(size_of(file), size_of(in_progress(file)));
}
bool nothing_left(const fs::path& file) {
    return !fs::exists(fs::symlink_status(file)) && !fs::exists(fs::symlink_status(in_progress(file)));
}

// The console's slow download, saved where the dialog offers: true once its first bytes are on disk.
::testing::AssertionResult save_slow_download(const PrivateDesktop& desktop, const ShellProcess& shell,
                                              const std::string& main_id, const fs::path& file) {
    if (!press(desktop, main_id, tabs_then_return(kSlowDownloadTab)))
        return ::testing::AssertionFailure() << "the link was not pressed";
    const auto dialog = next_window(desktop, shell, {main_id});
    if (!dialog) return ::testing::AssertionFailure() << "no save dialog";
    if (!press(desktop, dialog->id, {"Return"}))
        return ::testing::AssertionFailure() << "Save was not pressed";
    if (!eventually([&] { return partial_size(file) > 0; }, 10s))
        return ::testing::AssertionFailure() << "nothing arrived";
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(E2eDownloads, AFrameOfAnotherSiteGetsNoSaveDialogByItselfAndOneAfterTheUsersClick) {
    TcpFixture site(frame_site(page_with_twenty_downloads("")));
    DownloadsHome home;
    PrivateDesktop desktop;
    ShellProcess shell(desktop, home.options({{"QUOR_COMPANION_FRAME_URL", "http://" + site.addr() + "/"}}));
    const auto main = main_window(desktop, shell);
    ASSERT_TRUE(main) << shell.err();
    ASSERT_TRUE(eventually([&] { return site.connections() >= 21; }, 10s)) << site.connections();
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(other_windows(desktop, shell, {main->id}).empty()) << "a save dialog nobody asked for";

    // The frame sits in the page's top right corner, its link filling the frame's upper part.
    const auto size = desktop.client_size(main->id);
    ASSERT_TRUE(size);
    ASSERT_TRUE(click(desktop, main->id, size->first - 220, 60));
    const auto dialog = next_window(desktop, shell, {main->id});
    ASSERT_TRUE(dialog) << "the user's click got no save dialog";
    ASSERT_TRUE(press(desktop, dialog->id, {"Return"}));
    EXPECT_TRUE(eventually([&] { return read_file_if(home.downloads() / "frame.txt") == "frame\n"; }, 10s));
    if (const char* shots = std::getenv("QM_SCREENSHOT_DIR")) {
        std::this_thread::sleep_for(500ms);
        (void)screenshot_window(desktop, main->id, fs::path(shots) / "download-saved.png");
    }
    EXPECT_EQ(other_windows(desktop, shell, {main->id}).size(), 0u);
}

TEST(E2eDownloads, AWindowAsksOneQuestionAtATimeAndDropsWhatCameMeanwhile) {
    TcpFixture site(frame_site(page_with_twenty_downloads("/files/report.txt")));
    DownloadsHome home;
    PrivateDesktop desktop;
    ShellProcess shell(desktop, home.framed_by(site));
    const auto main = main_window(desktop, shell);
    ASSERT_TRUE(main) << shell.err();
    const auto dialog = next_window(desktop, shell, {main->id});
    ASSERT_TRUE(dialog) << "the console's own downloads ask";
    std::size_t most = 0;
    for (int i = 0; i < 30; ++i) {
        most = std::max(most, other_windows(desktop, shell, {main->id}).size());
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(most, 1u) << "save dialogs at once";
    ASSERT_TRUE(press(desktop, dialog->id, {"Escape"}));
    ASSERT_TRUE(eventually([&] { return !window_exists(desktop, dialog->id); }, 5s));
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(other_windows(desktop, shell, {main->id}).empty()) << "a refused download asked later";
}

TEST(E2eDownloads, ReplacingALinkRemovesTheLinkAndLeavesItsTargetAlone) {
    DownloadsHome home;
    TempDir elsewhere;
    write_file(elsewhere / "precious.txt", "keep me\n");
    fs::create_symlink(elsewhere / "precious.txt", home.downloads() / "report.txt");
    PrivateDesktop desktop;
    ShellProcess shell(desktop, home.options());
    const auto main = main_window(desktop, shell);
    ASSERT_TRUE(main) << shell.err();

    ASSERT_TRUE(press(desktop, main->id, tabs_then_return(kAttachmentTab)));
    const auto dialog = next_window(desktop, shell, {main->id});
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(press(desktop, dialog->id, {"Return"}));
    // GTK asks whether to replace the file that is there.
    const auto question = next_window(desktop, shell, {main->id, dialog->id});
    ASSERT_TRUE(question) << "no question about the existing file";
    ASSERT_TRUE(press(desktop, question->id, {"Return"}));
    EXPECT_TRUE(eventually(
        [&] { return read_file_if(home.downloads() / "report.txt") == "Quor Mirel report\n"; }, 10s));
    EXPECT_FALSE(fs::is_symlink(home.downloads() / "report.txt"));
    EXPECT_EQ(read_file(elsewhere / "precious.txt"), "keep me\n");
}

// A save dialog holds nothing up: the console's own Ctrl+Q still quits while it is open, and the close button
// too (which goes the same way).
TEST(E2eDownloads, QuittingWorksWhileTheSaveDialogIsOpen) {
    DownloadsHome home;
    PrivateDesktop desktop;
    ShellProcess shell(desktop, home.options());
    const auto main = main_window(desktop, shell);
    ASSERT_TRUE(main) << shell.err();

    ASSERT_TRUE(press(desktop, main->id, tabs_then_return(kAttachmentTab)));
    const auto dialog = next_window(desktop, shell, {main->id});
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(press(desktop, main->id, {"ctrl+q"}));
    EXPECT_EQ(shell.wait_exit(10s), 0) << "the save dialog held the quit up";
    EXPECT_TRUE(nothing_left(home.downloads() / "report.txt"));
}

// The window shows the download over the page's lower right corner: its name, its progress and Cancel at
// the right end.
TEST(E2eDownloads, ASavedDownloadShowsItsProgressAndCancelThereRemovesThePartialFile) {
    DownloadsHome home;
    PrivateDesktop desktop;
    ShellProcess shell(desktop, home.options());
    const auto main = main_window(desktop, shell);
    ASSERT_TRUE(main) << shell.err();
    const fs::path file = home.downloads() / "slow.bin";

    ASSERT_TRUE(save_slow_download(desktop, shell, main->id, file));
    const auto before = partial_size(file);
    ASSERT_TRUE(eventually([&] { return partial_size(file) > before; }, 5s)) << "the download does not go on";
    if (const char* shots = std::getenv("QM_SCREENSHOT_DIR"))
        (void)screenshot_window(desktop, main->id, fs::path(shots) / "download-progress.png");

    const auto size = desktop.client_size(main->id);
    ASSERT_TRUE(size);
    ASSERT_TRUE(click(desktop, main->id, size->first - 50, size->second - 34));
    EXPECT_TRUE(eventually([&] { return !fs::exists(file); }, 5s))
        << "Cancel left " << size_of(file) << " bytes";
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(shell.running());
    EXPECT_TRUE(window_exists(desktop, main->id));
}

TEST(E2eDownloads, QuittingDuringADownloadRemovesThePartialFile) {
    DownloadsHome home;
    PrivateDesktop desktop;
    ShellProcess shell(desktop, home.options());
    const auto main = main_window(desktop, shell);
    ASSERT_TRUE(main) << shell.err();
    const fs::path file = home.downloads() / "slow.bin";

    ASSERT_TRUE(save_slow_download(desktop, shell, main->id, file));
    ASSERT_TRUE(press(desktop, main->id, {"ctrl+q"}));
    ASSERT_TRUE(shell.wait_exit(15s).has_value());
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(nothing_left(file)) << partial_size(file) << " bytes left";
}

TEST(E2eDownloads, AfterTheUserTurnsDownADialogNobodyAskedForTheWindowAsksNoMoreUntilTheUserPresses) {
    // A frame that starts one of the console's downloads every 700 ms, for ever.
    const std::string page =
        "<!DOCTYPE html><body><script>var target=new URLSearchParams(location.search).get('console')+"
        "'/files/report.txt?n=';var n=0;setInterval(function(){var f=document.createElement('iframe');"
        "f.style.display='none';f.src=target+(n++);document.body.appendChild(f);},700);</script></body>";
    TcpFixture site(frame_site(page));
    DownloadsHome home;
    PrivateDesktop desktop;
    ShellProcess shell(desktop, home.framed_by(site));
    const auto main = main_window(desktop, shell);
    ASSERT_TRUE(main) << shell.err();
    const auto dialog = next_window(desktop, shell, {main->id});
    ASSERT_TRUE(dialog) << "the console's own downloads ask";
    ASSERT_TRUE(press(desktop, dialog->id, {"Escape"}));
    ASSERT_TRUE(eventually([&] { return !window_exists(desktop, dialog->id); }, 5s));
    // Checks that no dialog follows while the user presses nothing in the console window.
    std::this_thread::sleep_for(4s);
    EXPECT_TRUE(other_windows(desktop, shell, {main->id}).empty()) << "the next dialog of the stream";

    // The user's next press in the window lets the console's downloads ask again.
    ASSERT_TRUE(press(desktop, main->id, {"shift"}));
    EXPECT_TRUE(next_window(desktop, shell, {main->id}, 10s));
}
