/*
 * Settles the data directory and port, and finds the server executable. Each public entry point
 * asks the system for one fact and hands it to a variant that takes it as an argument and does the
 * work. The search runs through two directories in order, sharing one record of misses that ends
 * up in the error message.
 */
#include "settings/config.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "os/private_files.hpp"
#include "util/fill.hpp"

namespace {

constexpr i18n::Texts kDataDirUnknown = {
    "Cannot resolve the app data directory: {}",
    "无法解析应用数据目录：{}",
    "無法解析應用程式資料目錄：{}",
};
constexpr i18n::Texts kDataDirNotCreatable = {
    "Cannot create the data directory {}: {}",
    "创建数据目录 {} 失败：{}",
    "建立資料目錄 {} 失敗：{}",
};
// The text brings the first bullet itself; `join` puts the same "\n  - " between the later paths,
// so each gets its own line.
constexpr i18n::Texts kNotFound = {
    "quor-mirel executable not found. Tried:\n  - {}",
    "未找到 quor-mirel 可执行文件。已尝试：\n  - {}",
    "找不到 quor-mirel 執行檔。已嘗試：\n  - {}",
};

// In order of preference: within a directory the first name that is a regular file wins.
constexpr std::array<std::string_view, 2> kExecutableNames = {"quor-mirel", "quor-mirel.exe"};

// The components that make a path what it is: empty ones (repeated or trailing separators) and "." say
// nothing,
// ".." does, since it may cross a symbolic link.
std::vector<std::filesystem::path> significant(const std::filesystem::path& p) {
    // "/opt//app/./bin/" gives "/", "opt", "app", "bin", the same as "/opt/app/bin".
    std::vector<std::filesystem::path> parts;
    for (const auto& part : p)
        if (!part.empty() && part != ".") parts.push_back(part);
    return parts;
}

// Compares text only, without touching the disk, so it also works for files that do not exist.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return significant(a) == significant(b);
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}

}  // namespace

util::Result<AppConfig> AppConfig::resolve(platform::App& app, const Prefs& prefs, i18n::Lang lang) {
    return resolve_in(app.data_dir(), prefs, lang);
}

util::Result<AppConfig> AppConfig::resolve_in(const util::Result<std::filesystem::path>& data_dir,
                                              const Prefs& prefs, i18n::Lang lang) {
    if (!data_dir) return util::fail(util::fill(lang.pick(kDataDirUnknown), data_dir.error()));

    // Private: it holds the console's login (WebKit's cookies) and the server's log.
    if (auto made = os::make_private_dirs(*data_dir); !made)
        return util::fail(util::fill(lang.pick(kDataDirNotCreatable), *data_dir, made.error()));

    AppConfig config;
    config.data_dir = *data_dir;
    // A missing port and a stored 0 both become 0 here and take the default; `*prefs.port` is
    // reached only when a value is present.
    config.port = prefs.port.value_or(0) != 0 ? *prefs.port : DEFAULT_PORT;
    return config;
}

util::Result<std::filesystem::path> locate_quor_mirel(
    const std::optional<std::filesystem::path>& resource_dir, i18n::Lang lang) {
    std::error_code ec;
    // Linux's link to the running program. If it cannot be read, the path counts as unknown and
    // only the resource directory is searched.
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return locate_quor_mirel_from(ec ? std::nullopt : std::optional(exe), resource_dir, lang);
}

util::Result<std::filesystem::path> locate_quor_mirel_from(
    const std::optional<std::filesystem::path>& exe_path,
    const std::optional<std::filesystem::path>& resource_dir, i18n::Lang lang) {
    std::vector<std::string> tried;
    std::vector<std::filesystem::path> seen;
    if (exe_path && exe_path->has_parent_path())
        if (auto found = find_in(exe_path->parent_path(), kExecutableNames, tried, seen)) return *found;
    if (resource_dir)
        if (auto found = find_in(*resource_dir, kExecutableNames, tried, seen)) return *found;
    // With neither directory known, `tried` is empty and the message ends in a bare bullet.
    return util::fail(util::fill(lang.pick(kNotFound), join(tried, "\n  - ")));
}

std::optional<std::filesystem::path> find_in(const std::filesystem::path& dir,
                                             std::span<const std::string_view> names,
                                             std::vector<std::string>& tried,
                                             std::vector<std::filesystem::path>& seen) {
    for (std::string_view name : names) {
        const std::filesystem::path candidate = dir / name;
        // `seen` holds misses only, so a skipped candidate has already failed and is listed once
        // in the message.
        if (std::any_of(seen.begin(), seen.end(), [&](const auto& p) { return same_path(p, candidate); }))
            continue;
        std::error_code ec;
        // Follows symbolic links; with `ec` given, an unreadable directory counts as a miss
        // instead of throwing.
        if (std::filesystem::is_regular_file(candidate, ec)) {
            std::filesystem::path real = std::filesystem::canonical(candidate, ec);
            // The real path behind any links, or the candidate as built if it cannot be resolved.
            return ec ? candidate : real;
        }
        seen.push_back(candidate);
        tried.push_back(candidate.string());
    }
    return std::nullopt;
}
