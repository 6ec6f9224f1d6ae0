#pragma once
// What a long run of the shell is judged by: its own open descriptors, threads and resident memory, and the
// processes it has started, sampled once per cycle; and whether those curves stay flat once warmed up.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace soak {

struct Sample {
    int cycle = 0;
    double seconds = 0;  // since the first sample
    long fds = 0;
    std::map<std::string, int> fd_kinds;  // "socket", "pipe", "anon_inode:[eventfd]", a file's path, ...
    long threads = 0;
    long rss_kib = 0;
    std::map<std::string, int> children;  // live direct children by command name
    int zombies = 0;                      // direct children that ended and were not reaped
};

// This process as it is now.
Sample sample_self();

// One curve, judged flat when its rise from the first samples after the warm-up to the last ones stays
// within `slack`. The medians of both ends are compared, so one busy moment neither fails nor hides a trend.
struct Verdict {
    bool flat = true;
    double start = 0;  // median of the first quarter after the warm-up
    double end = 0;    // median of the last quarter
};
Verdict judge(const std::vector<double>& curve, std::size_t warm_up, double slack);

// The rise of one curve from sample `from` to sample `to`, at most `bound`: each end is the median of the
// samples within two of it, so one busy moment neither fails nor hides a trend.
Verdict judge_rise(const std::vector<double>& curve, std::size_t from, std::size_t to, double bound);

// One line per sample, with a header, for plotting and the figures in the documentation.
void write_csv(const std::filesystem::path& file, const std::string& run, const std::vector<Sample>& samples);

}  // namespace soak
