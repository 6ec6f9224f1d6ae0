/*
 * Reads the calling process's state from /proc into a sample and decides whether a series of such
 * figures has risen too far. Sampling and judging share no state: the caller gathers samples,
 * numbers their cycles, picks one figure from each as a curve and passes that to a judge. Both
 * judges compare medians near two points of the curve, and a fall always counts as flat.
 */
#include "sampler.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "os/proc.hpp"

namespace soak {
namespace {

using Clock = std::chrono::steady_clock;

// The colon keeps a longer field name from matching. stol skips the padding and stops at the unit,
// so "VmRSS:   5120 kB" gives 5120; a missing field gives -1.
long status_field(const std::string& name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(name + ":")) return std::stol(line.substr(name.size() + 1));
    return -1;
}

// What each open descriptor refers to, with socket and pipe numbers dropped so equal kinds add up.
std::map<std::string, int> open_fds() {
    std::map<std::string, int> kinds;
    std::vector<std::filesystem::path> links;
    std::error_code error;
    // Paths are gathered first so that the iterator is gone, and its descriptor closed, before any
    // link is read.
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        links.push_back(it->path());
    for (const auto& link : links) {
        std::string target = std::filesystem::read_symlink(link, error).string();
        if (error) continue;  // the iterator's own descriptor, closed by now
        // "socket:[4711]" becomes "socket", but "anon_inode:[eventfd]" stays whole, since its
        // bracket holds the kind.
        if (auto bracket = target.find(":[");
            bracket != std::string::npos && !target.starts_with("anon_inode"))
            target.resize(bracket);
        ++kinds[target];
    }
    return kinds;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

Sample sample_self() {
    // Set once per process, so a second run in the same process carries on from the first one's
    // clock.
    static const Clock::time_point first = Clock::now();
    Sample sample;
    sample.seconds = std::chrono::duration<double>(Clock::now() - first).count();
    sample.fd_kinds = open_fds();
    for (const auto& [kind, count] : sample.fd_kinds)
        sample.fds += count;
    sample.threads = status_field("Threads");
    sample.rss_kib = status_field("VmRSS");

    for (const auto& child : os::children_of(::getpid())) {
        if (child.ended())
            ++sample.zombies;
        else
            ++sample.children[child.name];
    }
    return sample;
}

Verdict judge(const std::vector<double>& curve, std::size_t warm_up, double slack) {
    Verdict verdict;
    // A curve with nothing beyond the warm-up passes as flat, with both ends 0.
    if (curve.size() <= warm_up) return verdict;
    std::vector<double> settled(curve.begin() + static_cast<std::ptrdiff_t>(warm_up), curve.end());
    // With 61 samples and a warm-up of 6, 55 remain and each end is the median of 13; under four
    // remaining, each end is one sample.
    const std::size_t quarter = std::max<std::size_t>(1, settled.size() / 4);
    verdict.start = median({settled.begin(), settled.begin() + static_cast<std::ptrdiff_t>(quarter)});
    verdict.end = median({settled.end() - static_cast<std::ptrdiff_t>(quarter), settled.end()});
    verdict.flat = verdict.end - verdict.start <= slack;
    return verdict;
}

Verdict judge_rise(const std::vector<double>& curve, std::size_t from, std::size_t to, double bound) {
    Verdict verdict;
    if (curve.empty()) return verdict;
    auto around = [&curve](std::size_t index) {
        // An index past the end means the last sample. Windows shrink at the edges: of 61 samples,
        // index 30 takes 28 to 32, index 60 only 58 to 60.
        index = std::min(index, curve.size() - 1);
        const std::size_t first = index < 2 ? 0 : index - 2;
        const std::size_t last = std::min(curve.size(), index + 3);
        return median({curve.begin() + static_cast<std::ptrdiff_t>(first),
                       curve.begin() + static_cast<std::ptrdiff_t>(last)});
    };
    verdict.start = around(from);
    verdict.end = around(to);
    verdict.flat = verdict.end - verdict.start <= bound;
    return verdict;
}

void write_csv(const std::filesystem::path& file, const std::string& run,
               const std::vector<Sample>& samples) {
    std::ofstream out(file, std::ios::trunc);
    out << "run,cycle,seconds,fds,threads,rss_kib,zombies,children\n";
    for (const auto& s : samples) {
        // Joined by spaces to stay within one CSV column, as in "a=1 b=2".
        std::string children;
        for (const auto& [name, count] : s.children)
            children += (children.empty() ? "" : " ") + name + "=" + std::to_string(count);
        out << run << ',' << s.cycle << ',' << s.seconds << ',' << s.fds << ',' << s.threads << ','
            << s.rss_kib << ',' << s.zombies << ',' << children << '\n';
    }
}

}  // namespace soak
