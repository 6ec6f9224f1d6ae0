#include "settings/prefs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <toml++/toml.h>
#include <cerrno>
#include <string>
#include <string_view>

#include "os/private_files.hpp"
#include "util/fill.hpp"
#include "util/utf8.hpp"

namespace {

constexpr std::string_view kFileName = "desktop.toml";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kMaxFileSize = 64 * 1024;

// Makes the rename itself survive a power loss. File systems that cannot sync a directory answer EINVAL; the
// rename is then as durable as that file system makes it.
util::Result<> sync_dir(const std::filesystem::path& dir) {
    os::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return util::fail(os::error_text(errno));
    if (::fsync(fd.get()) != 0 && errno != EINVAL) return util::fail(os::error_text(errno));
    return {};
}

}  // namespace

std::pair<Prefs, PrefsLoadOutcome> Prefs::load(const std::filesystem::path& data_dir) {
    // Only a regular file of at most 64 KiB: a link planted there is not followed and a FIFO not waited on.
    const std::optional<std::string> bytes = os::read_private_file(data_dir / kFileName, kMaxFileSize);
    if (!bytes || !util::is_utf8(*bytes)) return {Prefs{}, PrefsLoadOutcome::Missing};

    toml::table doc;
    try {
        doc = toml::parse(*bytes);
    } catch (const toml::parse_error&) {
        return {Prefs{}, PrefsLoadOutcome::Invalid};
    }
    const toml::node* port = doc.get("port");
    if (!port) return {Prefs{}, PrefsLoadOutcome::NoPort};
    const auto* number = port->as_integer();
    if (!number || number->get() < 0 || number->get() > 65535) return {Prefs{}, PrefsLoadOutcome::Invalid};
    return {Prefs{static_cast<std::uint16_t>(number->get())}, PrefsLoadOutcome::Loaded};
}

util::Result<> Prefs::save(const Prefs& prefs, const std::filesystem::path& data_dir) {
    const std::uint16_t port = prefs.port.value_or(0) != 0 ? *prefs.port : DEFAULT_PORT;
    const std::string content = util::fill(
        "# 由 Quor Mirel 桌面壳维护；手工修改端口后需重启应用生效。\n"
        "# 修改 port 会改变 webview 的 origin，主题/侧边栏/登录状态会重置。\n"
        "schema = 2\n"
        "port = {}\n",
        port);

    const std::filesystem::path file = data_dir / kFileName;
    std::filesystem::path tmp = file;
    tmp += kTempSuffix;

    // Durable before it is renamed into place: a rename of an unsynced file can leave an empty desktop.toml
    // after a power loss, which would silently reset the port.
    if (auto written = os::write_fresh_file(tmp, content); !written) {
        ::unlink(tmp.c_str());
        return util::fail(util::fill("写入 {} 失败：{}", tmp, written.error()));
    }
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return util::fail(util::fill("提交 {} 失败：{}", file, os::error_text(err)));
    }
    if (auto synced = sync_dir(data_dir); !synced)
        return util::fail(util::fill("提交 {} 失败：{}", file, synced.error()));
    return {};
}
