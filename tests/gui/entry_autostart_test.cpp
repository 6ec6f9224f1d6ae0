// The login item as an XDG autostart entry.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/login/autostart.hpp"
#include "temp_dir.hpp"

using testing_support::TempDir;
using testing_support::write_file;

// Checks how the login item reads, locates and deletes its desktop file, with each test working in
// a temporary directory. An object built with a directory looks there; one built without works out
// the path from the environment, so that test changes process-wide variables. Answers come back as
// results that can hold an error, which the tests keep apart from a plain no.
TEST(Autostart, EnabledUnlessMissingOrHidden) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // absent: no file
        bool enabled;
    };
    const Case cases[] = {
        {"no entry", std::nullopt, false},
        {"plain entry", "[Desktop Entry]\nType=Application\nExec=quor-mirel-desktop\n", true},
        {"hidden", "[Desktop Entry]\nExec=x\nHidden=true\n", false},
        {"hidden with spaces", "[Desktop Entry]\r\n  Hidden = true \r\n", false},
        {"explicitly shown", "[Desktop Entry]\nHidden=false\n", true},
        {"hidden in another group", "[Desktop Entry]\nExec=x\n[Desktop Action x]\nHidden=true\n", true},
        {"commented out", "[Desktop Entry]\n# Hidden=true\n", true},
        {"empty file", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Absent content leaves the directory empty, while the empty string still creates a file,
        // and a file without a Hidden line counts as enabled.
        if (c.content) write_file(dir / "QuorMirel.desktop", *c.content);
        platform::login::Autostart entry(dir.path());
        auto enabled = entry.is_enabled();
        ASSERT_TRUE(enabled) << enabled.error();
        EXPECT_EQ(*enabled, c.enabled);
    }
}

TEST(Autostart, LivesUnderTheUsersConfigHome) {
    TempDir config;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    platform::login::Autostart entry;
    EXPECT_EQ(entry.entry_path().value_or(""), config.path() / "autostart" / "QuorMirel.desktop");

    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", config.path().c_str(), 1);
    // The same object answers differently now, so the path is worked out at the call and not when
    // the object is built.
    EXPECT_EQ(entry.entry_path().value_or(""), config.path() / ".config" / "autostart" / "QuorMirel.desktop");
}

TEST(Autostart, DisableRemovesTheEntryAndAMissingOneIsFine) {
    TempDir dir;
    write_file(dir / "QuorMirel.desktop", "[Desktop Entry]\nExec=x\n");
    write_file(dir / "Other.desktop", "[Desktop Entry]\nExec=y\n");
    platform::login::Autostart entry(dir.path());
    ASSERT_TRUE(entry.disable());
    EXPECT_FALSE(std::filesystem::exists(dir / "QuorMirel.desktop"));
    EXPECT_TRUE(std::filesystem::exists(dir / "Other.desktop"));
    // The fallback is true so that an error fails this check as well.
    EXPECT_EQ(entry.is_enabled().value_or(true), false);
    EXPECT_TRUE(entry.disable());
}

TEST(Autostart, SomethingElseAtThePathIsAnErrorNotAnAnswer) {
    TempDir dir;
    // A directory with something in it can be neither read as an entry nor removed as a single
    // file.
    std::filesystem::create_directories(dir / "QuorMirel.desktop" / "inside");
    platform::login::Autostart entry(dir.path());
    EXPECT_FALSE(entry.is_enabled());
    EXPECT_FALSE(entry.disable());
    EXPECT_TRUE(std::filesystem::exists(dir / "QuorMirel.desktop" / "inside"));
}
