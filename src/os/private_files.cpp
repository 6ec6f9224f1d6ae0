#include "os/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace os {
namespace {

constexpr mode_t kPrivateDir = 0700;
constexpr mode_t kPrivateFile = 0600;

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
    if ((st.st_mode & 07777) != kPrivateDir && st.st_uid == ::geteuid())
        (void)::chmod(clean.c_str(), kPrivateDir);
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
    if ((st.st_mode & 07777) != kPrivateFile) (void)::fchmod(file.get(), kPrivateFile);
}

}  // namespace os
