#include "settings/prefs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>
#include <cerrno>
#include <string>
#include <string_view>

#include "os/desktop_log.hpp"
#include "os/private_files.hpp"
#include "util/fill.hpp"
#include "util/utf8.hpp"

namespace {

constexpr std::string_view kFileName = "desktop.toml";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::string_view kInvalidSuffix = ".invalid";
constexpr std::size_t kMaxFileSize = 64 * 1024;
// A larger file is no preferences file, but it may still be the user's: up to this size it is set aside
// before the rewrite; beyond, it is left where it is.
constexpr std::size_t kMaxSetAside = 1024 * 1024;
constexpr mode_t kNewFileMode = 0600;

// Makes the rename itself survive a power loss. File systems that cannot sync a directory answer EINVAL; the
// rename is then as durable as that file system makes it.
util::Result<> sync_dir(const std::filesystem::path& dir) {
    os::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return util::fail(os::error_text(errno));
    if (::fsync(fd.get()) != 0 && errno != EINVAL) return util::fail(os::error_text(errno));
    return {};
}

bool is_link(const std::filesystem::path& file, struct stat& st) {
    return ::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The bytes of desktop.toml, or nothing; `refused` says why a link of the user's was not read through.
std::optional<std::string> read_bytes(const std::filesystem::path& file, std::string& refused) {
    struct stat link {};
    // Only a regular file: a link planted there is not followed and a FIFO not waited on.
    if (!is_link(file, link)) return os::read_private_file(file, kMaxSetAside);

    // The data folder is the user's alone, so a link in it is theirs (a dotfile manager's): it is read
    // through to a file of theirs, whose mode is theirs to keep.
    if (link.st_uid != ::geteuid()) {
        refused = "链接不属于当前用户";
        return std::nullopt;
    }
    os::Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        refused = errno == ENOENT ? std::string("指向的文件不存在")
                                  : util::fill("无法打开指向的文件：{}", os::error_text(errno));
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        refused = util::fill("无法读取指向的文件：{}", os::error_text(errno));
    } else if (!S_ISREG(st.st_mode)) {
        refused = "指向的不是普通文件";
    } else if (st.st_uid != ::geteuid()) {
        refused = "指向的文件不属于当前用户";
    } else if (st.st_size > static_cast<off_t>(kMaxFileSize)) {
        refused = "指向的文件超过 64 KiB";
    } else if (auto bytes = os::read_to_end(fd, kMaxFileSize)) {
        return bytes;
    } else {
        refused = "无法读取指向的文件";
    }
    return std::nullopt;
}

// The file a rewrite replaces: desktop.toml itself, or the file of the user's that their link leads to, so
// the link stays.
util::Result<std::filesystem::path> file_to_replace(const std::filesystem::path& file) {
    struct stat link {};
    if (!is_link(file, link)) return file;
    if (link.st_uid != ::geteuid()) return util::fail(os::error_text(EPERM));
    std::error_code ec;
    std::filesystem::path target = std::filesystem::canonical(file, ec);
    if (ec) return util::fail(os::error_text(ec.value()));
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) return util::fail(os::error_text(errno));
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return util::fail(os::error_text(EPERM));
    return target;
}

}  // namespace

std::filesystem::path invalid_prefs_path(const std::filesystem::path& data_dir) {
    std::filesystem::path aside = data_dir / kFileName;
    aside += kInvalidSuffix;
    return aside;
}

PrefsFile Prefs::read(const std::filesystem::path& data_dir) {
    PrefsFile out;
    const std::filesystem::path file = data_dir / kFileName;
    std::optional<std::string> bytes = read_bytes(file, out.reason);
    out.unusable_link = !out.reason.empty();
    if (!bytes) {
        struct stat st {};
        // A regular file too large even to be set aside: it stays as it is, and nothing is written over it.
        if (!out.unusable_link && ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_size > static_cast<off_t>(kMaxSetAside)) {
            out.left_alone = true;
            out.reason = "超过 1 MiB";
        }
        return out;
    }
    // Read, but no preferences file: what the user wrote is set aside before the rewrite.
    if (bytes->size() > kMaxFileSize || !util::is_utf8(*bytes)) {
        out.reason = bytes->size() > kMaxFileSize ? "超过 64 KiB" : "不是有效的 UTF-8";
        out.set_aside = true;
        out.content = std::move(*bytes);
        return out;
    }

    toml::table doc;
    try {
        doc = toml::parse(*bytes);
    } catch (const toml::parse_error& e) {
        out.outcome = PrefsLoadOutcome::Invalid;
        out.reason = util::fill("第 {} 行第 {} 列：{}", e.source().begin.line, e.source().begin.column,
                                e.description());
        out.set_aside = true;
        out.content = std::move(*bytes);
        return out;
    }
    const toml::node* port = doc.get("port");
    const auto* number = port ? port->as_integer() : nullptr;
    if (!port) {
        out.outcome = PrefsLoadOutcome::NoPort;
        out.reason = "没有 port";
    } else if (!number || number->get() < 0 || number->get() > 65535) {
        out.outcome = PrefsLoadOutcome::Invalid;
        out.reason = "port 不是 0 到 65535 之间的整数";
    } else {
        out.outcome = PrefsLoadOutcome::Loaded;
        out.prefs.port = static_cast<std::uint16_t>(number->get());
        return out;
    }
    out.set_aside = true;
    out.content = std::move(*bytes);
    return out;
}

std::pair<Prefs, PrefsLoadOutcome> Prefs::load(const std::filesystem::path& data_dir) {
    PrefsFile file = read(data_dir);
    return {file.prefs, file.outcome};
}

util::Result<> Prefs::save(const Prefs& prefs, const std::filesystem::path& data_dir,
                           std::optional<std::string_view> set_aside) {
    const std::uint16_t port = prefs.port.value_or(0) != 0 ? *prefs.port : DEFAULT_PORT;
    const std::string content = util::fill(
        "# 由 Quor Mirel 桌面壳维护；手工修改端口后需重启应用生效。\n"
        "# 修改 port 会改变 webview 的 origin，主题/侧边栏/登录状态会重置。\n"
        "schema = 2\n"
        "port = {}\n",
        port);

    const std::filesystem::path link = data_dir / kFileName;
    const auto file = file_to_replace(link);
    if (!file) return util::fail(util::fill("写入 {} 失败：{}", link, file.error()));
    // A file the user made read-only is what they want kept, also from a rename over it. A file reached
    // through their link keeps its mode in the new one.
    mode_t mode = kNewFileMode;
    if (struct stat st{}; ::stat(file->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if ((st.st_mode & S_IWUSR) == 0)
            return util::fail(util::fill("写入 {} 失败：{}", *file, os::error_text(EACCES)));
        if (*file != link) mode = st.st_mode & 0777;
    }

    if (set_aside) {
        const std::filesystem::path aside = invalid_prefs_path(data_dir);
        if (auto kept = os::write_fresh_file(aside, *set_aside); !kept) {
            ::unlink(aside.c_str());
            return util::fail(util::fill("写入 {} 失败：{}", aside, kept.error()));
        }
    }

    // Beside the file it replaces, so the rename stays within one file system.
    std::filesystem::path tmp = *file;
    tmp += kTempSuffix;
    // Durable before it is renamed into place: a rename of an unsynced file can leave an empty desktop.toml
    // after a power loss, which would silently reset the port.
    if (auto written = os::write_fresh_file(tmp, content, mode); !written) {
        ::unlink(tmp.c_str());
        return util::fail(util::fill("写入 {} 失败：{}", tmp, written.error()));
    }
    if (::rename(tmp.c_str(), file->c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return util::fail(util::fill("提交 {} 失败：{}", *file, os::error_text(err)));
    }
    // The rename has landed: the new file is in place whatever the folder's sync says, which only decides
    // how well it survives a power loss.
    if (auto synced = sync_dir(file->parent_path()); !synced)
        desktop::log(data_dir, util::fill("已写入 {}，但同步文件夹 {} 失败：{}", *file, file->parent_path(),
                                          synced.error()));
    return {};
}
