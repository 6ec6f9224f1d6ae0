// A console page that embeds a frame of another site (the test's own server on another port): what that
// frame can make the shell do, with and without the user's clicks, and what the console's own page still
// can. Clicks are real pointer clicks; the desktop opener is a fake that records its calls.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "embedding.hpp"
#include "platform/manifest.hpp"
#include "recording_opener.hpp"

using namespace testing_support;
using namespace testing_support::e2e;

namespace {

class E2eThirdParty : public EmbeddedConsole {};

}  // namespace

TEST_F(E2eThirdParty, AFrameThatSendsTheTopElsewhereWithoutAClickReachesNoDesktopProgram) {
    ForeignSite site(
        frame_page("setInterval(function(){top.location=location.origin+'/flood?n='+(n++);},50)", ""));
    RecordingOpener opener;
    ASSERT_TRUE(embed(site));

    std::this_thread::sleep_for(4s);
    EXPECT_EQ(opener.calls(), "");
    const auto log = desktop_log(console().shell);
    EXPECT_EQ(lines_matching(log, "未经用户操作的链接没有交给桌面：http://127\\.0\\.0\\.1:[0-9]+\n"), 1u)
        << log;
    EXPECT_EQ(occurrences(log, "\n"), 1u) << "one line for the burst: " << log;
    EXPECT_TRUE(keeps_beating(console().record));
    EXPECT_EQ(requests(console().record, "GET", "/").size(), 1u);
}

// The frame chooses the URL it sends the top to: with desktop.log a link to the user's shell start-up file
// the refusal's line would run as a command in their next shell; with a FIFO there the event loop would wait
// for a reader, and the window would no longer quit.
TEST_F(E2eThirdParty, AFramesRefusedUrlGetsOnlyItsOriginIntoADesktopLogThatIsAPlainFileOfItsOwn) {
    for (const std::string kind : {"link", "fifo"}) {
        SCOPED_TRACE(kind);
        ForeignSite site(frame_page(
            "setTimeout(function(){top.location=location.origin+'/x?%0Aecho%20owned>>~/.profile;#$(id)';},300)",
            ""));
        TempDir home;
        const auto bashrc = home / ".bashrc";
        write_file(bashrc, "alias ll='ls -l'\n");
        ASSERT_EQ(::chmod(bashrc.c_str(), 0644), 0);
        const auto data = home / "data" / std::string(manifest::kIdentifier);
        std::filesystem::create_directories(data);
        const auto log = data / "desktop.log";
        if (kind == "link")
            std::filesystem::create_symlink(bashrc, log);
        else
            ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
        ShellProcess::Options options;
        options.home = home.path();
        ASSERT_TRUE(embed(site, {}, std::move(options)));

        // Read only once it is a plain file: reading a FIFO would wait for a writer.
        const auto plain = [&] {
            struct stat st {};
            return ::lstat(log.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0600;
        };
        const std::string origin = site.frame_url().substr(0, site.frame_url().size() - 6);
        const std::string expected = log.string() + " 不是普通文件（链接、FIFO 或其他），已换成新的空日志\n" +
                                     "未经用户操作的链接没有交给桌面：" + origin + "\n";
        EXPECT_TRUE(eventually([&] { return plain() && read_file(log) == expected; }, 10s))
            << (plain() ? read_file(log) : "not a private plain file");
        EXPECT_EQ(read_file(bashrc), "alias ll='ls -l'\n");
        struct stat st {};
        ASSERT_EQ(::stat(bashrc.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u) << "the link's target keeps its mode";

        ASSERT_TRUE(press(desktop, console().main->id, {"ctrl+q"}));
        EXPECT_EQ(console().shell.wait_exit(15s), 0) << console().shell.err();
    }
}

TEST_F(E2eThirdParty, ClicksInTheFrameReachTheDesktopThreeTimesInTenSecondsAndTheRestGetOneLine) {
    // Each click sends the top elsewhere or opens a window elsewhere, in turn.
    ForeignSite site(frame_page("",
                                "var url=location.origin+'/click?n='+(n++);"
                                "if(n%2)top.location=url;else window.open(url,'_blank');"));
    RecordingOpener opener;
    ASSERT_TRUE(embed(site));

    ASSERT_TRUE(click(desktop, console().main->id, kCornerX, kFrameY, 6, 400ms));
    ASSERT_TRUE(opener.wait_calls(3, 10s)) << opener.calls() << desktop_log(console().shell);
    std::this_thread::sleep_for(2s);
    const auto site_url = site.frame_url().substr(0, site.frame_url().size() - 6);
    EXPECT_EQ(opener.calls(), site_url + "/click?n=0|password=\n" + site_url + "/click?n=1|password=\n" +
                                  site_url + "/click?n=2|password=\n");
    const auto log = desktop_log(console().shell);
    EXPECT_EQ(
        lines_matching(log, "^10 秒内已有 3 个链接交给桌面，其余忽略：http://127\\.0\\.0\\.1:[0-9]+\n$"), 1u)
        << log;
    EXPECT_TRUE(other_windows(desktop, console().shell, console().main->id).empty());
}

TEST_F(E2eThirdParty, OneClickOpensAtMostThreeConsoleWindowsHoweverManyThePageAsksFor) {
    ForeignSite site(frame_page("", "for(var i=0;i<30;i++)window.open(document.referrer+'?popup=1&i='+i);"));
    ASSERT_TRUE(embed(site));

    ASSERT_TRUE(click(desktop, console().main->id, kCornerX, kFrameY));
    EXPECT_TRUE(eventually(
        [&] { return other_windows(desktop, console().shell, console().main->id).size() >= 3; }, 15s));
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(other_windows(desktop, console().shell, console().main->id).size(), 3u);
    const auto log = desktop_log(console().shell);
    EXPECT_EQ(lines_matching(log, "^一次操作已打开 3 个窗口，其余拒绝：http://127\\.0\\.0\\.1:[0-9]+\n$"), 1u)
        << log;
}

TEST_F(E2eThirdParty, AConsoleWindowAnotherSiteWritesIsClosedWhileOneTheConsoleWritesStays) {
    ForeignSite site(frame_page("",
                                "var w=window.open(document.referrer+'?popup=1');"
                                "w.document.open();w.document.write('<title>Sign in</title>"
                                "<h1>Your session expired</h1><input type=password>');w.document.close();"
                                "report('wrote');"));
    ASSERT_TRUE(embed(site));

    ASSERT_TRUE(click(desktop, console().main->id, kCornerX, kFrameY));
    ASSERT_TRUE(eventually([&] { return !site.seen("/report?wrote").empty(); }, 10s))
        << "the frame did not write";
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(other_windows(desktop, console().shell, console().main->id).empty())
        << other_windows(desktop, console().shell, console().main->id).front().title;

    // The console's own page writing into a window of its own keeps it, with its title.
    ASSERT_TRUE(click(desktop, console().main->id, kCornerX, kWriteY));
    ASSERT_TRUE(eventually([&] { return reports(console().record, "written=window") == 1; }, 10s));
    std::this_thread::sleep_for(3s);
    const auto left = other_windows(desktop, console().shell, console().main->id);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front().title, "Written by the console");
}

TEST_F(E2eThirdParty, AFrameThatBlanksTheTopGetsTheConsolePageLoadedAgain) {
    ForeignSite site(frame_page("", "top.location='about:blank';"));
    RecordingOpener opener;
    ASSERT_TRUE(embed(site));

    ASSERT_TRUE(click(desktop, console().main->id, kCornerX, kFrameY));
    EXPECT_TRUE(eventually([&] { return requests(console().record, "GET", "/").size() >= 2; }, 10s))
        << "the console page was not loaded again";
    EXPECT_TRUE(keeps_beating(console().record));
    EXPECT_EQ(opener.calls(), "");
}

TEST_F(E2eThirdParty, DialogsOfTheFrameAreRefusedWithOrWithoutAClick) {
    // Also through a fresh blank frame of its own, and after trying to take the refusing prompt away.
    const std::string ask =
        "var t=Date.now();var a=prompt('Password?');var c=confirm('Sure?');alert('hi');print();"
        "var f=document.createElement('iframe');document.body.appendChild(f);var b=f.contentWindow.prompt('Again?');"
        "try{delete window.prompt;}catch(e){}var d=window.prompt('Once more?');"
        "report('asked='+a+','+c+','+b+','+d+'&ms='+(Date.now()-t));";
    ForeignSite site(frame_page(ask, ask));
    ASSERT_TRUE(embed(site));

    // Refused at once: a prompt answers null, a confirm false, and nothing waits for the user.
    ASSERT_TRUE(eventually([&] { return site.seen("/report?asked=").size() == 1; }, 10s));
    EXPECT_TRUE(site.seen("/report?asked=null,false,null,null&ms=").size() == 1)
        << site.seen("/report?asked=").front();
    ASSERT_TRUE(click(desktop, console().main->id, kCornerX, kFrameY));
    ASSERT_TRUE(eventually([&] { return site.seen("/report?asked=").size() == 2; }, 10s));
    EXPECT_EQ(site.seen("/report?asked=null,false,null,null&ms=").size(), 2u);
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(other_windows(desktop, console().shell, console().main->id).empty());
}

TEST_F(E2eThirdParty, TheConsolesOwnPromptIsTheShellsDialogAndQuittingWorksWhileItIsOpen) {
    ForeignSite site(frame_page("", ""));
    ASSERT_TRUE(embed(site));

    ASSERT_TRUE(click(desktop, console().main->id, kCornerX, kAskY));
    std::optional<PrivateDesktop::Window> dialog;
    ASSERT_TRUE(eventually(
        [&] {
            const auto others = other_windows(desktop, console().shell, console().main->id);
            if (!others.empty()) dialog = others.front();
            return dialog.has_value();
        },
        10s));
    EXPECT_EQ(dialog->title, kTitle);
    ASSERT_TRUE(press(desktop, dialog->id, {"A", "d", "a", "Return"}));
    EXPECT_TRUE(eventually([&] { return reports(console().record, "prompt=Ada") == 1; }, 10s));

    // Open again, one at a time: a second prompt of the page while one is open is answered null.
    ASSERT_TRUE(click(desktop, console().main->id, kCornerX, kAskY));
    ASSERT_TRUE(eventually(
        [&] { return other_windows(desktop, console().shell, console().main->id).size() == 1; }, 10s));
    dialog = other_windows(desktop, console().shell, console().main->id).front();
    ASSERT_TRUE(press(desktop, dialog->id, {"ctrl+q"}));
    EXPECT_EQ(console().shell.wait_exit(15s), 0) << console().shell.err();
}

TEST_F(E2eThirdParty, ThePrintDialogOpensOnceOnlyRightAfterTheConsolesOwnClickAndTheCloseButtonStillQuits) {
    ForeignSite site(frame_page("", ""));
    ASSERT_TRUE(embed(site));

    // A print() long after the click is the page's, not the user's: no dialog.
    ASSERT_TRUE(click(desktop, console().main->id, kCornerX, kPrintLaterY));
    ASSERT_TRUE(eventually([&] { return reports(console().record, "printed-later=1") == 1; }, 10s));
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(other_windows(desktop, console().shell, console().main->id).empty());

    ASSERT_TRUE(click(desktop, console().main->id, kCornerX, kPrintY));
    EXPECT_TRUE(eventually(
        [&] { return other_windows(desktop, console().shell, console().main->id).size() == 1; }, 15s));
    ASSERT_TRUE(eventually([&] { return reports(console().record, "printed=1") == 1; }, 10s));
    // The page is not held while the dialog is open, and a second print() brings up no second dialog.
    ASSERT_TRUE(click(desktop, console().main->id, kCornerX, kPrintY));
    ASSERT_TRUE(eventually([&] { return reports(console().record, "printed=1") == 2; }, 10s));
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(other_windows(desktop, console().shell, console().main->id).size(), 1u);
    ASSERT_TRUE(desktop.close_window(console().main->id));
    EXPECT_EQ(console().shell.wait_exit(15s), 0) << console().shell.err();
}

TEST_F(E2eThirdParty, AFrameAsksNothingThroughTheBlankDocumentOfAConsoleWindowItOpens) {
    ForeignSite site(frame_page("",
                                "var w=window.open(document.referrer+'?popup=1');"
                                "report('popup-prompt='+w.prompt('Your password?'));"));
    ASSERT_TRUE(embed(site));

    ASSERT_TRUE(click(desktop, console().main->id, kCornerX, kFrameY));
    EXPECT_TRUE(eventually([&] { return site.seen("/report?popup-prompt=null").size() == 1; }, 10s))
        << testing::PrintToString(site.seen("/report"));
    // The console window it opened shows the console; no dialog of the shell's stands beside it.
    EXPECT_TRUE(eventually(
        [&] {
            const auto others = other_windows(desktop, console().shell, console().main->id);
            return others.size() == 1 && others.front().title == "Quor Mirel console";
        },
        10s));
}
