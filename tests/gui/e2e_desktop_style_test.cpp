// The desktop's colour scheme, as the shipped shell follows it: a Settings portal of the test's own on the
// private session bus (or GNOME's setting without one) says dark, light or nothing, and the console page's
// prefers-color-scheme and the status page's palette follow it, also when it changes while the shell runs.
// The status page keeps its own dark palette unless light is asked for; the console page sees what WebKit
// says, which is light whenever dark is not asked for.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>

#include "desktop.hpp"
#include "e2e.hpp"
#include "settings_portal.hpp"
#include "temp_dir.hpp"

using namespace testing_support;
using namespace testing_support::e2e;

namespace {

// The colour schemes the console page reported, the last one; empty before any.
std::string last_scheme(const std::filesystem::path& record) {
    std::string scheme;
    for (const auto& report : requests(record, "POST", "/api/console/report")) {
        const std::string query = report.value("query", "");
        if (query.starts_with("scheme=")) scheme = query.substr(7);
    }
    return scheme;
}

bool scheme_becomes(const std::filesystem::path& record, const std::string& scheme) {
    return eventually([&] { return last_scheme(record) == scheme; }, 10s);
}

// The status page in `id` shows the palette of `paper` and, on a failure page, its status line in `error`.
bool shows_palette(const PrivateDesktop& desktop, const std::string& id, Rgb paper, Rgb error) {
    return wait_for_pixel(desktop, id, 2, 2, paper, 12, 10s) &&
           eventually([&] { return shows_colour(desktop, id, error, 24); }, 10s, 200ms);
}

// A shell whose server starts late enough for the splash to be looked at.
ShellProcess::Options slow_start(const std::filesystem::path& record, EnvChanges more = {}) {
    more["QUOR_COMPANION_STARTUP_DELAY_MS"] = "3000";
    return recorded(record, std::move(more));
}

// The splash of a starting shell shows `paper`, and the console page then reports `console` as its scheme.
void expect_start(const PrivateDesktop& desktop, const ShellProcess& shell,
                  const std::filesystem::path& record, Rgb paper, const std::string& console) {
    const auto splash = splash_window(desktop, shell);
    ASSERT_TRUE(splash) << shell.err();
    EXPECT_TRUE(wait_for_pixel(desktop, splash->id, 2, 2, paper, 12, 10s)) << shell.err();
    const auto main = main_window(desktop, shell);
    ASSERT_TRUE(main) << shell.err();
    EXPECT_TRUE(scheme_becomes(record, console)) << last_scheme(record);
}

struct PortalCase {
    const char* name;
    bool with_read_one;
};

void PrintTo(const PortalCase& c, std::ostream* os) {
    *os << c.name;
}

class DesktopStyle : public testing::TestWithParam<PortalCase> {};

}  // namespace

TEST_P(DesktopStyle, TheConsoleAndTheStatusPageFollowThePortalBothWaysWhileTheShellRuns) {
    PrivateDesktop desktop;
    SettingsPortal portal(desktop.bus_address(), SettingsPortal::kDark, GetParam().with_read_one);
    ASSERT_TRUE(portal.serving());
    TempDir records;
    const auto record = records.path() / "record.jsonl";
    ShellProcess shell(desktop, recorded(record, {{"QUOR_COMPANION_STARTUP_DELAY_MS", "1500"}}));

    // The splash while the server starts: the dark palette.
    const auto splash = splash_window(desktop, shell);
    ASSERT_TRUE(splash) << shell.err();
    EXPECT_TRUE(wait_for_pixel(desktop, splash->id, 2, 2, kStatusPaper, 12, 10s));

    const auto main = main_window(desktop, shell);
    ASSERT_TRUE(main) << shell.err();
    EXPECT_TRUE(scheme_becomes(record, "dark")) << last_scheme(record);
    EXPECT_EQ(portal.read_ones(), GetParam().with_read_one ? 1 : 0);
    EXPECT_EQ(portal.reads(), GetParam().with_read_one ? 0 : 1);

    portal.set_scheme(SettingsPortal::kLight);
    EXPECT_TRUE(scheme_becomes(record, "light")) << last_scheme(record);
    portal.set_scheme(SettingsPortal::kDark);
    EXPECT_TRUE(scheme_becomes(record, "dark")) << last_scheme(record);
}

INSTANTIATE_TEST_SUITE_P(Portals, DesktopStyle,
                         testing::Values(PortalCase{"WithReadOne", true}, PortalCase{"ReadOnly", false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// What the desktop's scheme at start gives the splash and the console page.
struct StartCase {
    const char* name;
    std::uint32_t portal;
    Rgb paper;
    const char* console;
};

void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class DesktopStyleAtStart : public testing::TestWithParam<StartCase> {};

TEST_P(DesktopStyleAtStart, TheSplashIsDarkUnlessLightIsAskedForWhileTheConsoleSeesWebKitsScheme) {
    PrivateDesktop desktop;
    SettingsPortal portal(desktop.bus_address(), GetParam().portal);
    ASSERT_TRUE(portal.serving());
    TempDir records;
    const auto record = records.path() / "record.jsonl";
    ShellProcess shell(desktop, slow_start(record));
    expect_start(desktop, shell, record, GetParam().paper, GetParam().console);
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, DesktopStyleAtStart,
    testing::Values(StartCase{"NoPreference", SettingsPortal::kNoPreference, kStatusPaper, "light"},
                    StartCase{"PreferDark", SettingsPortal::kDark, kStatusPaper, "dark"},
                    StartCase{"PreferLight", SettingsPortal::kLight, kLightStatusPaper, "light"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A failure page stays up: it changes palette each time the desktop changes its mind, both ways.
TEST(DesktopStyleLive, TheFailurePageTurnsLightOnlyWhileLightIsAskedFor) {
    PrivateDesktop desktop;
    SettingsPortal portal(desktop.bus_address(), SettingsPortal::kNoPreference);
    ASSERT_TRUE(portal.serving());
    ShellProcess shell(desktop, with_env({{"QUOR_COMPANION_BIND_FAIL", "in-use"}}));
    const auto splash = splash_window(desktop, shell);
    ASSERT_TRUE(splash) << shell.err();
    ASSERT_TRUE(shows_palette(desktop, splash->id, kStatusPaper, kErrorText)) << shell.err();

    struct Step {
        std::uint32_t scheme;
        Rgb paper;
        Rgb error;
    };
    const Step steps[] = {
        {SettingsPortal::kLight, kLightStatusPaper, kLightErrorText},
        {SettingsPortal::kNoPreference, kStatusPaper, kErrorText},
        {SettingsPortal::kLight, kLightStatusPaper, kLightErrorText},
        {SettingsPortal::kDark, kStatusPaper, kErrorText},
    };
    for (const auto& step : steps) {
        portal.set_scheme(step.scheme);
        EXPECT_TRUE(shows_palette(desktop, splash->id, step.paper, step.error)) << "scheme " << step.scheme;
    }
}

// Without a portal on the bus, GNOME's own setting counts (read through GSettings' keyfile store here).
struct GnomeCase {
    const char* name;
    const char* value;
    Rgb paper;
    const char* console;
};

void PrintTo(const GnomeCase& c, std::ostream* os) {
    *os << c.name;
}

class DesktopStyleWithoutPortal : public testing::TestWithParam<GnomeCase> {};

TEST_P(DesktopStyleWithoutPortal, GnomesColorSchemeCounts) {
    PrivateDesktop desktop;
    TempDir records;
    const auto record = records.path() / "record.jsonl";
    TempDir home;
    const auto keyfile = home.path() / "config" / "glib-2.0" / "settings" / "keyfile";
    std::filesystem::create_directories(keyfile.parent_path());
    {
        std::FILE* f = std::fopen(keyfile.c_str(), "w");
        ASSERT_TRUE(f);
        std::fprintf(f, "[org/gnome/desktop/interface]\ncolor-scheme='%s'\n", GetParam().value);
        std::fclose(f);
    }
    auto options = slow_start(record, {{"GSETTINGS_BACKEND", "keyfile"}});
    options.home = home.path();
    ShellProcess shell(desktop, options);
    expect_start(desktop, shell, record, GetParam().paper, GetParam().console);
}

INSTANTIATE_TEST_SUITE_P(Values, DesktopStyleWithoutPortal,
                         testing::Values(GnomeCase{"PreferDark", "prefer-dark", kStatusPaper, "dark"},
                                         GnomeCase{"PreferLight", "prefer-light", kLightStatusPaper, "light"},
                                         GnomeCase{"Default", "default", kStatusPaper, "light"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });
