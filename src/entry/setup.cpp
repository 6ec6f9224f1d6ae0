#include "entry/setup.hpp"

#include "os/desktop_log.hpp"
#include "settings/prefs.hpp"
#include "util/fill.hpp"

namespace {

// The preferences of this start. A file that gives no port is rewritten with the defaults, so the user finds
// a complete one to edit; what they wrote (whatever makes it unusable) is set aside first, so a typo costs
// them nothing, and a link of theirs that leads nowhere usable is left alone.
Prefs settle_prefs(const std::filesystem::path& data_dir) {
    const PrefsFile file = Prefs::read(data_dir);
    const std::filesystem::path path = data_dir / "desktop.toml";
    if (file.outcome == PrefsLoadOutcome::Loaded) return file.prefs;
    if (file.unusable_link) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(path, ec);
        desktop::log(data_dir,
                     util::fill("桌面偏好 {} 是指向 {} 的链接，但{}；链接保持原样，本次使用默认端口", path,
                                target, file.reason));
        return file.prefs;
    }
    if (file.left_alone) {
        desktop::log(data_dir, util::fill("桌面偏好 {} 无法使用（{}），文件保持原样，本次使用默认端口", path,
                                          file.reason));
        return file.prefs;
    }
    const bool set_aside = file.set_aside;
    if (auto saved = Prefs::save(file.prefs, data_dir,
                                 set_aside ? std::optional<std::string_view>(file.content) : std::nullopt);
        !saved)
        desktop::log(data_dir, util::fill("写入桌面偏好失败：{}", saved.error()));
    else if (set_aside)
        desktop::log(data_dir, util::fill("桌面偏好 {} 无法使用（{}），原内容已另存为 {}，已改写为默认设置",
                                          path, file.reason, invalid_prefs_path(data_dir)));
    return file.prefs;
}

}  // namespace

util::Result<SessionStart> prepare_session(const Places& places, platform::LoginItems& login_items,
                                           i18n::Lang lang) {
    // The data directory is resolved and created exactly as the configuration
    // does it, with its messages; the port does not matter yet.
    auto dir = AppConfig::resolve_in(places.data_dir, Prefs{}, lang);
    if (!dir) return util::fail(dir.error());
    const std::filesystem::path& data_dir = dir->data_dir;

    const Prefs prefs = settle_prefs(data_dir);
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
