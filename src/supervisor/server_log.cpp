#include "supervisor/server_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "os/desktop_log.hpp"
#include "os/private_files.hpp"
#include "util/fill.hpp"
#include "util/utf8.hpp"

namespace server_log {

void rotate(const std::filesystem::path& log) {
    // Only a log that is a file of our own: a link is not followed to measure what it points to.
    struct stat st {};
    if (::lstat(log.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uintmax_t>(st.st_size) <= kRotateAbove)
        return;
    std::error_code ec;
    std::filesystem::path old = log;
    old += ".1";
    std::filesystem::rename(log, old, ec);
}

util::Result<os::Fd> open_append(const std::filesystem::path& log, const std::filesystem::path& data_dir) {
    auto opened = os::open_regular_private(log, O_WRONLY | O_APPEND);
    if (!opened) return util::fail(opened.error());
    if (opened->replaced) desktop::log(data_dir, util::fill(desktop::kReplacedLine, log));
    return std::move(opened->fd);
}

std::optional<std::string> read_end(const std::filesystem::path& log, std::size_t max_bytes) {
    // A link is not followed and a FIFO not waited on.
    os::Fd fd(::open(log.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    off_t start = st.st_size > static_cast<off_t>(max_bytes) ? st.st_size - static_cast<off_t>(max_bytes) : 0;
    std::string text;
    text.resize(static_cast<std::size_t>(st.st_size - start));
    std::size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::pread(fd.get(), text.data() + got, text.size() - got, start + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return text;
}

namespace {

// ESC "[" parameters and a final letter.
std::string strip_escapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < text.size() &&
                   !((text[j] >= 'A' && text[j] <= 'Z') || (text[j] >= 'a' && text[j] <= 'z')))
                ++j;
            if (j < text.size()) {
                i = j;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The last `count` characters (code points) of UTF-8 text.
std::string last_chars(const std::string& text, std::size_t count) {
    std::size_t chars = 0;
    std::size_t i = text.size();
    while (i > 0 && chars < count) {
        --i;
        while (i > 0 && is_continuation(static_cast<unsigned char>(text[i])))
            --i;
        ++chars;
    }
    return text.substr(i);
}

std::size_t char_count(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        n += !is_continuation(c);
    return n;
}

}  // namespace

std::string tail_of(std::string_view raw) {
    // The end of a file may begin inside a character; that part is no character of its own.
    while (!raw.empty() && is_continuation(static_cast<unsigned char>(raw.front())))
        raw.remove_prefix(1);
    const std::string decoded = util::lossy_utf8(raw);
    std::string_view text = decoded;
    // Lines as a line reader sees them: a final line feed does not start another line.
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(pos, nl - pos);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        pos = nl + 1;
    }
    std::size_t first = lines.size() > 20 ? lines.size() - 20 : 0;
    std::string joined;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i > first) joined += '\n';
        joined += lines[i];
    }
    std::string clean = strip_escapes(joined);
    if (char_count(clean) > 2000) clean = last_chars(clean, 2000);
    return clean;
}

std::optional<std::string> read_tail(const std::filesystem::path& log) {
    auto text = read_end(log);
    if (!text) return std::nullopt;
    return tail_of(*text);
}

std::string append_tail(i18n::Lang lang, std::string detail, const std::optional<std::string>& tail) {
    if (!tail) return detail;
    static constexpr i18n::Texts kMarker = {"—— end of log ——", "—— 日志末尾 ——", "—— 日誌末尾 ——"};
    return detail + "\n\n" + std::string(lang.pick(kMarker)) + "\n" + *tail;
}

std::string with_log_tail(const std::filesystem::path& log, i18n::Lang lang, std::string detail) {
    return append_tail(lang, std::move(detail), read_tail(log));
}

}  // namespace server_log
