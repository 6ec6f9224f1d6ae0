#include "os/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/fd.hpp"
#include "util/fill.hpp"

namespace os {
namespace {

util::Result<> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return util::fail(error_text(errno));
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

util::Result<> write_durably(const std::filesystem::path& tmp, std::string_view content) {
    // An older temporary file may carry wider rights; a fresh one gets exactly 0600.
    ::unlink(tmp.c_str());
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) return util::fail(error_text(errno));
    if (::fchmod(fd.get(), 0600) != 0) return util::fail(error_text(errno));
    if (auto written = write_all(fd.get(), content); !written) return written;
    // Without it a power loss after the rename can leave an empty file in place of the old one.
    if (::fsync(fd.get()) != 0) return util::fail(error_text(errno));
    if (::close(fd.release()) != 0) return util::fail(error_text(errno));
    return {};
}

}  // namespace

util::Result<> replace_private_file(const std::filesystem::path& file, std::string_view content) {
    std::filesystem::path tmp = file;
    tmp += ".tmp";
    if (auto written = write_durably(tmp, content); !written) {
        ::unlink(tmp.c_str());
        return util::fail(util::fill("{}: {}", tmp, written.error()));
    }
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return util::fail(util::fill("{}: {}", file, error_text(err)));
    }
    // File systems that cannot sync a directory answer EINVAL; the rename is then as durable as they make it.
    Fd dir(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir && ::fsync(dir.get()) != 0 && errno != EINVAL)
        return util::fail(util::fill("{}: {}", file.parent_path(), error_text(errno)));
    return {};
}

}  // namespace os
