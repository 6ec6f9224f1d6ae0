#include "os/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/fill.hpp"

namespace os {
namespace {

constexpr mode_t kPrivateDir = 0700;
constexpr mode_t kPrivateFile = 0600;
constexpr mode_t kGroupAndOther = 077;

// What making `mode` private leaves: the owner's bits as the user set them, nothing for anyone else.
mode_t narrowed(mode_t mode) {
    return mode & 07777 & ~kGroupAndOther;
}

// 0 or the errno of the first mkdir that failed for a reason other than "exists".
int make_dirs(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), kPrivateDir) == 0 || errno == EEXIST) return 0;
    if (errno != ENOENT) return errno;
    const auto parent = dir.parent_path();
    if (parent.empty() || parent == dir) return ENOENT;
    if (int err = make_dirs(parent)) return err;
    if (::mkdir(dir.c_str(), kPrivateDir) == 0 || errno == EEXIST) return 0;
    return errno;
}

}  // namespace

util::Result<> make_private_dirs(const std::filesystem::path& dir) {
    // "a/b/" names the same folder as "a/b"; mkdir of the trailing empty component would not.
    const auto clean = dir.has_filename() ? dir : dir.parent_path();
    if (int err = make_dirs(clean)) return util::fail(error_text(err));
    struct stat st {};
    if (::stat(clean.c_str(), &st) != 0) return util::fail(error_text(errno));
    if (!S_ISDIR(st.st_mode)) return util::fail(error_text(ENOTDIR));
    if ((st.st_mode & kGroupAndOther) != 0 && st.st_uid == ::geteuid())
        (void)::chmod(clean.c_str(), narrowed(st.st_mode));
    return {};
}

util::Result<Fd> open_private(const std::filesystem::path& file, int flags) {
    Fd fd(::open(file.c_str(), flags | O_CREAT | O_CLOEXEC, kPrivateFile));
    if (!fd) return util::fail(error_text(errno));
    make_private(fd);
    return fd;
}

void make_private(const Fd& file) {
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return;
    if ((st.st_mode & kGroupAndOther) != 0) (void)::fchmod(file.get(), narrowed(st.st_mode));
}

util::Result<> write_fresh_file(const std::filesystem::path& file, std::string_view content, mode_t mode) {
    (void)::unlink(file.c_str());
    auto fd = open_private(file, O_WRONLY | O_EXCL | O_NOFOLLOW);
    if (!fd) return util::fail(fd.error());
    if (mode != kPrivateFile && ::fchmod(fd->get(), mode) != 0) return util::fail(error_text(errno));
    if (auto written = write_all(fd->get(), content); !written) return written;
    // Without it a power loss after the rename can leave an empty file in place of the old one.
    if (::fsync(fd->get()) != 0) return util::fail(error_text(errno));
    // close reports late write errors on some file systems (NFS); the descriptor is gone either way.
    if (::close(fd->release()) != 0) return util::fail(error_text(errno));
    return {};
}

std::optional<std::string> read_private_file(const std::filesystem::path& file, std::size_t max_size) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(max_size))
        return std::nullopt;
    make_private(fd);
    return read_to_end(fd, max_size);
}

std::optional<std::string> read_to_end(const Fd& file, std::size_t max_size) {
    std::string content;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(file.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return content;
        content.append(buf, static_cast<std::size_t>(n));
        if (content.size() > max_size) return std::nullopt;
    }
}

util::Result<> replace_private_file(const std::filesystem::path& file, std::string_view content) {
    std::filesystem::path tmp = file;
    tmp += ".tmp";
    if (auto written = write_fresh_file(tmp, content); !written) {
        (void)::unlink(tmp.c_str());
        return util::fail(util::fill("{}: {}", tmp, written.error()));
    }
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
        const int err = errno;
        (void)::unlink(tmp.c_str());
        return util::fail(util::fill("{}: {}", file, error_text(err)));
    }
    // File systems that cannot sync a folder answer EINVAL; the rename is then as durable as they make it.
    Fd dir(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir && ::fsync(dir.get()) != 0 && errno != EINVAL)
        return util::fail(util::fill("{}: {}", file.parent_path(), error_text(errno)));
    return {};
}

}  // namespace os

namespace os {

util::Result<OpenedFile> open_regular_private(const std::filesystem::path& file, int flags) {
    // Non-blocking for the open only: a FIFO without a reader answers ENXIO instead of holding us.
    Fd fd(::open(file.c_str(), flags | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (fd) {
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return util::fail(error_text(errno));
        if (S_ISREG(st.st_mode)) {
            if (!(flags & O_NONBLOCK))
                (void)::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
            make_private(fd);
            return OpenedFile{std::move(fd), false};
        }
        fd.reset();
    } else if (errno != ELOOP && errno != ENXIO && errno != EWOULDBLOCK) {
        // A folder among them: what it holds is not ours to remove.
        return util::fail(error_text(errno));
    }
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return util::fail(error_text(errno));
    auto fresh = open_private(file, flags | O_EXCL | O_NOFOLLOW);
    if (!fresh) return util::fail(fresh.error());
    return OpenedFile{std::move(*fresh), true};
}

}  // namespace os
