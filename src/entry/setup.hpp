#pragma once
// The one-time setup before the session: data directory, preferences, configuration, the legacy login item
// and the server executable. A failure before the session can exist is the message its fatal window shows.
#include <filesystem>

#include "i18n/i18n.hpp"
#include "platform/login_items.hpp"
#include "settings/config.hpp"
#include "settings/timings.hpp"
#include "util/result.hpp"

// What the session needs to start: the settled language and configuration, and the server executable or the
// message saying where it was looked for.
struct SessionStart {
    i18n::Lang lang;
    AppConfig config;
    util::Result<std::filesystem::path> quor_mirel;
};

// Where the platform keeps the user's data and the application's resources.
struct Places {
    util::Result<std::filesystem::path> data_dir;
    util::Result<std::filesystem::path> resource_dir;
};

// Any thread, no window needed: the session's start, or the message the fatal window shows when setup
// stopped early.
util::Result<SessionStart> prepare_session(const Places& places, platform::LoginItems& login_items,
                                           i18n::Lang lang);
