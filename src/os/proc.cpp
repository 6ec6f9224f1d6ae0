#include "os/proc.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace os {

// A /proc file of a process that is exec'ing or gone fails mid-read (ESRCH), which libstdc++ reports by
// throwing from the stream buffer: that reads as nothing.
std::string read_proc_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    try {
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<ProcessStat> read_stat(pid_t pid) {
    const std::string text = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    // "pid (comm) state ppid ...": the name may hold blanks and parentheses, so cut at the last ')'.
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 4 >= text.size())
        return std::nullopt;
    return ProcessStat{pid, text.substr(open + 1, close - open - 1), text[close + 2],
                       static_cast<pid_t>(std::atol(text.c_str() + close + 4))};
}

std::vector<ProcessStat> processes() {
    std::vector<ProcessStat> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string dir = entry.path().filename().string();
        if (dir.empty() || dir.find_first_not_of("0123456789") != std::string::npos) continue;
        if (auto stat = read_stat(static_cast<pid_t>(std::atol(dir.c_str()))))
            found.push_back(std::move(*stat));
    }
    return found;
}

std::vector<ProcessStat> children_of(pid_t parent) {
    std::vector<ProcessStat> children;
    for (auto& process : processes())
        if (process.ppid == parent) children.push_back(std::move(process));
    return children;
}

}  // namespace os
