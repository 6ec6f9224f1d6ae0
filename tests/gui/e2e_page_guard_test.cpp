// What a frame of another site in the console page still tries once the plain routes are closed: a window it
// writes itself, a console reloaded for ever, print through execCommand, one click spent many times over
// through the windows it opens, permissions, and a shell without its web process extension.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "embedding.hpp"
#include "recording_opener.hpp"

using namespace testing_support;
using namespace testing_support::e2e;

namespace {

class E2ePageGuard : public EmbeddedConsole {};

}  // namespace

TEST_F(E2ePageGuard, AConsoleWindowTheFrameStopsOrBlanksAndFillsItselfIsNeverShown) {
    // First click: the console's address, stopped at once; second: its load replaced by an empty page. Both
    // times the frame fills the window with a sign-in form of its own.
    ForeignSite site(frame_page(
        "",
        "var w=window.open(document.referrer+'?popup='+n);if(n++)w.location='about:blank';else w.stop();"
        "setTimeout(function(){w.document.title='Quor Mirel';w.document.documentElement.innerHTML="
        "'<body><h1>Your session expired</h1><input type=password></body>';report('wrote='+n);},300);"));
    ASSERT_TRUE(embed(site));

    for (int n = 1; n <= 2; ++n) {
        ASSERT_TRUE(click(desktop, console().main->id, kCornerX, kFrameY));
        ASSERT_TRUE(eventually([&] { return !site.seen("/report?wrote=" + std::to_string(n)).empty(); }, 10s))
            << "the frame did not write";
        // Checks that no window comes up: the frame's window stays unmapped until it goes.
        std::this_thread::sleep_for(3s);
        const auto others = other_windows(desktop, console().shell, console().main->id);
        EXPECT_TRUE(others.empty()) << n << ": " << others.front().title;
    }
}

TEST_F(E2ePageGuard, AFrameThatReloadsTheConsoleWithoutAClickGetsOneReloadInTenSeconds) {
    ForeignSite site(frame_page(
        "setTimeout(function(){top.location=new URL('/?from-ad='+Date.now(),document.referrer).href;},2500)",
        ""));
    ASSERT_TRUE(embed(site));

    // Checks what happens over 12 s: one reload at 2.5 s, the next one dropped.
    std::this_thread::sleep_for(12s);
    const auto pages = requests(console().record, "GET", "/").size();
    // The dropped load's request may reach the server before the load is stopped.
    EXPECT_GE(pages, 2u);
    EXPECT_LE(pages, 3u);
    const auto log = desktop_log(console().shell);
    EXPECT_EQ(
        lines_matching(log, "^10 秒内页面已自行跳转过一次，其余跳转忽略：http://127\\.0\\.0\\.1:[0-9]+\n$"),
        1u)
        << log;
    EXPECT_TRUE(keeps_beating(console().record));
}

TEST_F(E2ePageGuard, TheFramesExecCommandPrintAnswersFalseAndOpensNoPrintDialogAfterTheUsersPress) {
    ForeignSite site(frame_page(
        "setInterval(function(){var p=document.execCommand('print');var q=Document.prototype.execCommand.call("
        "document,'PRINT');if(!n++){document.body.contentEditable='true';"
        "report('exec='+p+','+q+','+document.execCommand('selectAll'));}},250)",
        ""));
    ASSERT_TRUE(embed(site));
    ASSERT_TRUE(eventually([&] { return !site.seen("/report?exec=").empty(); }, 10s));
    EXPECT_EQ(site.seen("/report?exec=").front(), "/report?exec=false,false,true");

    // The user's presses anywhere in the console window are the moments a print() would count as theirs.
    ASSERT_TRUE(press(desktop, console().main->id, {"shift"}));
    ASSERT_TRUE(click(desktop, console().main->id, 200, 700));
    // Checks that no print dialog comes up.
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(other_windows(desktop, console().shell, console().main->id).empty());
}

TEST_F(E2ePageGuard, OneClickInTheFrameReachesTheDesktopThreeTimesThroughAllTheWindowsItOpens) {
    // The frame asks from the console window and, through the blank documents of three console windows it
    // opens, from each of those.
    ForeignSite site(frame_page(
        "",
        "var away=function(w,i){return location.origin+'/away?w='+w+'&i='+i;};"
        "for(var i=0;i<4;i++)window.open(away('main',i),'_blank');"
        "for(var k=0;k<3;k++){var w=window.open(document.referrer+'?popup='+k);"
        "for(var j=0;j<4;j++)w.open(away(k,j),'_blank');w.location=away(k,'top');}report('asked');"));
    RecordingOpener opener;
    ASSERT_TRUE(embed(site));

    ASSERT_TRUE(click(desktop, console().main->id, kCornerX, kFrameY));
    ASSERT_TRUE(eventually([&] { return !site.seen("/report?asked").empty(); }, 10s));
    ASSERT_TRUE(opener.wait_calls(3, 10s)) << opener.calls();
    // Checks that no more come.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(occurrences(opener.calls(), "\n"), 3u) << opener.calls();
    EXPECT_EQ(occurrences(opener.calls(), "/away?w=main&i="), 3u) << opener.calls();
}

TEST_F(E2ePageGuard, OneClickInTheFrameOpensThreeConsoleWindowsInAllThroughTheWindowsItOpens) {
    ForeignSite site(frame_page(
        "",
        "for(var k=0;k<3;k++){var w=window.open(document.referrer+'?popup='+k);"
        "for(var j=0;j<3;j++)if(w)w.open(document.referrer+'?popup='+k+'&j='+j);}report('asked');"));
    ASSERT_TRUE(embed(site));

    ASSERT_TRUE(click(desktop, console().main->id, kCornerX, kFrameY));
    ASSERT_TRUE(eventually([&] { return !site.seen("/report?asked").empty(); }, 10s));
    EXPECT_TRUE(eventually(
        [&] { return other_windows(desktop, console().shell, console().main->id).size() >= 3; }, 15s));
    // Checks that no more come up.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(other_windows(desktop, console().shell, console().main->id).size(), 3u);
}

TEST_F(E2ePageGuard, PointerLockIsRefusedToTheFrameEvenAfterTheUsersClick) {
    ForeignSite site(frame_page(
        "document.addEventListener('pointerlockchange',function(){report('lock='+(document.pointerLockElement"
        "?'on':'off'));});document.addEventListener('pointerlockerror',function(){report('lock=refused');})",
        "document.body.requestPointerLock();"));
    ASSERT_TRUE(embed(site));

    ASSERT_TRUE(click(desktop, console().main->id, kCornerX, kFrameY));
    ASSERT_TRUE(eventually([&] { return !site.seen("/report?lock=").empty(); }, 10s));
    EXPECT_EQ(site.seen("/report?lock=").front(), "/report?lock=refused");
}

TEST_F(E2ePageGuard, WithoutItsWebExtensionTheShellAnswersEveryDialogAsDismissedAndSaysSoOnce) {
    // The shell and its server copied to a folder of their own, without the extension folder beside them.
    const auto bin = dir / "bin";
    std::filesystem::create_directories(bin);
    for (const char* name : {"quor-mirel-desktop", "quor-mirel"})
        std::filesystem::copy_file(std::filesystem::path(QM_BIN_DIR) / name, bin / name);
    ShellProcess::Options options;
    options.wrapper = {"/bin/sh", "-c", "exec \"$0\"", (bin / "quor-mirel-desktop").string()};
    ForeignSite site(frame_page("", ""));
    ASSERT_TRUE(embed(site, {}, options));

    // The console's own prompt and print(), right after the user's click: neither gets a dialog.
    ASSERT_TRUE(click(desktop, console().main->id, kCornerX, kAskY));
    ASSERT_TRUE(eventually([&] { return reports(console().record, "prompt=null") == 1; }, 10s));
    ASSERT_TRUE(click(desktop, console().main->id, kCornerX, kPrintY));
    ASSERT_TRUE(eventually([&] { return reports(console().record, "printed=1") == 1; }, 10s));
    // Checks that no dialog comes up.
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(other_windows(desktop, console().shell, console().main->id).empty());
    const std::string line = "找不到网页扩展目录：网页的对话框一律按取消作答，只有 Ctrl+P 能打印\n";
    EXPECT_EQ(occurrences(console().shell.err(), line), 1u) << console().shell.err();
    EXPECT_EQ(occurrences(desktop_log(console().shell), line), 1u);

    // The user's Ctrl+P still prints.
    ASSERT_TRUE(press(desktop, console().main->id, {"ctrl+p"}));
    EXPECT_TRUE(eventually(
        [&] { return other_windows(desktop, console().shell, console().main->id).size() == 1; }, 15s));
}
