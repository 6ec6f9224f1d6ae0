// Pictures of the shipped shell binary's windows as a user sees them: the splash while the server starts, a
// failure page (also at twice the text size and in the dark and light styles), the console (also zoomed in)
// and the quit dialog. scripts/screenshots points QM_SCREENSHOT_DIR at docs/screenshots; otherwise they go to
// a temporary folder and only their making is checked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "desktop.hpp"
#include "e2e.hpp"
#include "settings_portal.hpp"

using namespace testing_support;
using namespace testing_support::e2e;

namespace {

class Screenshots : public ::testing::Test {
  protected:
    std::filesystem::path target(const std::string& name) {
        const char* dir = std::getenv("QM_SCREENSHOT_DIR");
        return (dir && *dir ? std::filesystem::path(dir) : temp_.path()) / name;
    }
    void take(const std::string& window, const std::string& name) {
        const auto png = target(name);
        ASSERT_TRUE(screenshot_window(desktop_, window, png)) << name;
        ASSERT_TRUE(std::filesystem::exists(png)) << png;
        EXPECT_GT(std::filesystem::file_size(png), 2000u) << png;
    }

    // A console with two sessions, its requests recorded.
    ShellProcess::Options console_with_sessions() {
        return recorded(record(),
                        {{"QUOR_COMPANION_SESSIONS", "build,deploy"}, {"QUOR_COMPANION_LANG", "en"}});
    }
    std::filesystem::path record() const { return temp_.path() / "record.jsonl"; }
    // The session list is filled by the page's first poll, and the page has reported its shown width.
    bool wait_for_sessions() {
        return eventually(
            [&] {
                return !requests(record(), "GET", "/api/desktop/running").empty() &&
                       last_width(record()) == kMainSize.first;
            },
            10s);
    }

    PrivateDesktop desktop_;
    TempDir temp_;
};

}  // namespace

TEST_F(Screenshots, SplashWhileTheServerStarts) {
    ShellProcess shell(desktop_, with_env({{"QUOR_COMPANION_NO_LISTENING_EVENT", "1"}}));
    const auto splash = splash_window(desktop_, shell);
    ASSERT_TRUE(splash) << shell.err();
    ASSERT_TRUE(wait_for_status_page(desktop_, splash->id));
    take(splash->id, "splash-starting.png");
}

TEST_F(Screenshots, SplashWithAFailure) {
    ShellProcess shell(desktop_, with_env({{"QUOR_COMPANION_BIND_FAIL", "in-use"}}));
    const auto splash = splash_window(desktop_, shell);
    ASSERT_TRUE(splash) << shell.err();
    ASSERT_TRUE(
        eventually([&] { return server_starts(shell) == 1 && shell.marked("quor-mirel").empty(); }, 20s));
    ASSERT_TRUE(wait_for_failure_page(desktop_, splash->id));
    take(splash->id, "splash-failed.png");
}

// The same failure with the desktop's text twice as large: the window grows with the page.
TEST_F(Screenshots, SplashWithAFailureAtTextScaleTwo) {
    ShellProcess shell(desktop_,
                       with_env({{"QUOR_COMPANION_BIND_FAIL", "in-use"}, {"GDK_DPI_SCALE", "2.0"}}));
    const auto splash = wait_for_window(desktop_, shell.pid(), {1040, 760}, kWindowWait);
    ASSERT_TRUE(splash) << shell.err();
    ASSERT_TRUE(wait_for_failure_page(desktop_, splash->id));
    take(splash->id, "splash-failed-text-2x.png");
}

// And under the desktop's dark and light styles, which a Settings portal of the test's own reports.
struct StyleShot {
    const char* name;
    std::uint32_t scheme;
    Rgb paper;
    Rgb error;
    const char* file;
};

void PrintTo(const StyleShot& shot, std::ostream* os) {
    *os << shot.name;
}

class StyleScreenshots : public Screenshots, public testing::WithParamInterface<StyleShot> {};

TEST_P(StyleScreenshots, SplashWithAFailure) {
    SettingsPortal portal(desktop_.bus_address(), GetParam().scheme);
    ASSERT_TRUE(portal.serving());
    ShellProcess shell(desktop_, with_env({{"QUOR_COMPANION_BIND_FAIL", "in-use"}}));
    const auto splash = splash_window(desktop_, shell);
    ASSERT_TRUE(splash) << shell.err();
    ASSERT_TRUE(wait_for_pixel(desktop_, splash->id, 2, 2, GetParam().paper, 12, kWindowWait));
    // The palette's error colour, as the status line's glyphs show it.
    ASSERT_TRUE(eventually([&] { return shows_colour(desktop_, splash->id, GetParam().error, 24); },
                           kWindowWait, 200ms));
    take(splash->id, GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(Styles, StyleScreenshots,
                         testing::Values(StyleShot{"Dark", SettingsPortal::kDark, kStatusPaper, kErrorText,
                                                   "splash-failed-dark.png"},
                                         StyleShot{"Light", SettingsPortal::kLight, kLightStatusPaper,
                                                   kLightErrorText, "splash-failed-light.png"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Screenshots, ConsoleZoomedIn) {
    ShellProcess shell(desktop_, console_with_sessions());
    const auto main = main_window(desktop_, shell);
    ASSERT_TRUE(main) << shell.err();
    ASSERT_TRUE(wait_for_sessions());
    // Two steps: 125 %, which the page sees as a fifth less width.
    ASSERT_TRUE(press(desktop_, main->id, {"ctrl+plus", "ctrl+plus"}));
    ASSERT_TRUE(eventually(
        [&] { return last_width(record()) > 0 && last_width(record()) <= kMainSize.first * 4 / 5; }, 10s))
        << last_width(record());
    take(main->id, "console-zoomed.png");
}

TEST_F(Screenshots, ConsoleAndQuitDialog) {
    ShellProcess shell(desktop_, console_with_sessions());
    const auto main = main_window(desktop_, shell);
    ASSERT_TRUE(main) << shell.err();
    ASSERT_TRUE(wait_for_sessions());
    take(main->id, "console.png");

    ASSERT_TRUE(desktop_.close_window(main->id));
    const auto dialog = desktop_.wait_for_window("Quit Quor Mirel", 10s, shell.pid());
    ASSERT_TRUE(dialog) << shell.err();
    std::this_thread::sleep_for(500ms);
    // The dialog sits in the middle of the console window: one picture shows both.
    take(main->id, "quit-dialog.png");
}
