/*
 * Appends JSON lines to a file opened once in the constructor. Without a path, or after a failed
 * open, fd_ stays negative and both record and mark return before doing any work. Otherwise they
 * stamp the wall-clock time, serialise through as_line and finish in write_line, whose mutex keeps
 * the lines of concurrent threads apart.
 */
#include "recorder.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

namespace companion {

Recorder::Recorder(const std::optional<std::string>& path) {
    if (!path) return;
    fd_ = ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd_ < 0) std::fprintf(stderr, "quor-mirel: cannot open the record file: %s\n", std::strerror(errno));
}

Recorder::~Recorder() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// One line of the record: bytes that are not UTF-8 (a request path can hold any) are replaced, not thrown on.
std::string as_line(const nlohmann::ordered_json& json) {
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace

void Recorder::record(const httplib::Request& request) {
    if (fd_ < 0) return;
    nlohmann::ordered_json line;
    line["t"] = now_ms();
    line["method"] = request.method;
    line["path"] = request.path;
    if (request.has_param("client")) line["client"] = request.get_param_value("client");
    if (request.has_param("lang")) line["lang"] = request.get_param_value("lang");
    auto question = request.target.find('?');
    // The raw text after the first '?', so "/a?x=%20" gives "x=%20", still encoded. A target
    // without one gives an empty string, so the key is present either way.
    line["query"] = question == std::string::npos ? std::string() : request.target.substr(question + 1);
    write_line(as_line(line));
}

void Recorder::mark(std::string_view name) {
    if (fd_ < 0) return;
    nlohmann::ordered_json line;
    line["t"] = now_ms();
    line["mark"] = name;
    write_line(as_line(line));
}

void Recorder::write_line(const std::string& text) {
    // One write per line on an O_APPEND file, so readers never see half a line.
    std::lock_guard lock(mutex_);
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        // After a short write, go on from the first unsent byte, still under the lock, so another
        // thread's line cannot land in between.
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace companion
