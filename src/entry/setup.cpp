#include "entry/setup.hpp"

#include "settings/desktop_log.hpp"
#include "settings/prefs.hpp"
#include "util/fill.hpp"
#include "window/fatal.hpp"

std::optional<SessionStart> prepare_session(platform::App& app, platform::LoginItems& login_items,
                                            i18n::Lang lang) {
    auto start = prepare_session(Places{app.data_dir(), app.resource_dir()}, login_items, lang);
    if (!start) {
        window::show_fatal(app, lang, start.error());
        return std::nullopt;
    }
    return std::move(*start);
}

util::Result<SessionStart> prepare_session(const Places& places, platform::LoginItems& login_items,
                                           i18n::Lang lang) {
    // The data directory is resolved and created exactly as the configuration
    // does it, with its messages; the port does not matter yet.
    auto dir = AppConfig::resolve_in(places.data_dir, Prefs{}, lang);
    if (!dir) return util::fail(dir.error());
    const std::filesystem::path& data_dir = dir->data_dir;

    auto [prefs, outcome] = Prefs::load(data_dir);
    if (outcome != PrefsLoadOutcome::Loaded)
        if (auto saved = Prefs::save(prefs, data_dir); !saved)
            desktop::log(data_dir, util::fill("写入桌面偏好失败：{}", saved.error()));

    auto config = AppConfig::resolve_in(places.data_dir, prefs, lang);
    if (!config) return util::fail(config.error());

    // The tray and its "start at login" switch are gone; an entry left from then
    // would start us at every login.
    if (auto enabled = login_items.is_enabled(); enabled && *enabled) {
        if (auto removed = login_items.disable(); removed)
            desktop::log(config->data_dir, "已移除旧版“开机自启动”登录项（该功能随托盘下线）");
        else
            desktop::log(config->data_dir, util::fill("移除遗留开机自启动项失败：{}", removed.error()));
    }

    std::optional<std::filesystem::path> resource_dir;
    if (places.resource_dir) resource_dir = *places.resource_dir;

    return SessionStart{lang, *config, locate_quor_mirel(resource_dir, lang)};
}
