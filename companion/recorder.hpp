#pragma once
// The request log tests read: one JSON object per line for every request the companion receives. The same
// form serves the timeline of marks the benchmark reads.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace httplib {
struct Request;
}

namespace companion {

class Recorder {
  public:
    // Nothing is recorded without a path; a file that cannot be opened is reported on stderr once.
    explicit Recorder(const std::optional<std::string>& path);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    void record(const httplib::Request& request);
    // A moment of the companion's own life ("start", "listening"), for timelines.
    void mark(std::string_view name);

  private:
    void write_line(const std::string& text);

    std::mutex mutex_;
    int fd_ = -1;
};

}  // namespace companion
