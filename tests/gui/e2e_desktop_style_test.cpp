// The desktop's colour scheme, as the shipped shell follows it: a Settings portal of the test's own on the
// private session bus says dark or light, and the console page's prefers-color-scheme and the status page's
// palette follow it, also when it changes while the shell runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>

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
    EXPECT_TRUE(wait_for_pixel(desktop, splash->id, 2, 2, kDarkStatusPaper, 12, 10s));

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

// Without a portal on the bus, GNOME's own setting counts (read through GSettings' keyfile store here).
TEST(DesktopStyleWithoutPortal, GnomesColorSchemeCounts) {
    PrivateDesktop desktop;
    TempDir records;
    const auto record = records.path() / "record.jsonl";
    TempDir home;
    const auto keyfile = home.path() / "config" / "glib-2.0" / "settings" / "keyfile";
    std::filesystem::create_directories(keyfile.parent_path());
    {
        std::FILE* f = std::fopen(keyfile.c_str(), "w");
        ASSERT_TRUE(f);
        std::fputs("[org/gnome/desktop/interface]\ncolor-scheme='prefer-dark'\n", f);
        std::fclose(f);
    }
    auto options = recorded(record, {{"GSETTINGS_BACKEND", "keyfile"}});
    options.home = home.path();
    ShellProcess shell(desktop, options);
    const auto main = main_window(desktop, shell);
    ASSERT_TRUE(main) << shell.err();
    EXPECT_TRUE(scheme_becomes(record, "dark")) << last_scheme(record);
}
