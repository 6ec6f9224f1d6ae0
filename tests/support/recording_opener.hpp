#pragma once
// An "xdg-open" first on PATH that records how it was called, for tests of what the shell hands to the
// desktop.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "temp_dir.hpp"

namespace testing_support {

// An "xdg-open" first on PATH that appends its arguments, and whether it saw QUOR_WEB_PASSWORD, to a file,
// and the launch token it was started with to another.
class RecordingOpener {
  public:
    RecordingOpener() : old_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        write_file(
            dir_ / "xdg-open",
            "#!/bin/sh\nprintf '%s|%s\\n' \"${XDG_ACTIVATION_TOKEN:-}\" \"${DESKTOP_STARTUP_ID:-}\" >> \"" +
                (dir_ / "launches").string() +
                "\"\nprintf '%s|password=%s\\n' \"$*\" \"${QUOR_WEB_PASSWORD:-}\" >> \"" +
                (dir_ / "calls").string() + "\"\n");
        std::filesystem::permissions(dir_ / "xdg-open", std::filesystem::perms::owner_all);
        ::setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
    }
    ~RecordingOpener() { ::setenv("PATH", old_path_.c_str(), 1); }
    // Every call so far, one line each: "<arguments>|password=<value seen>".
    std::string calls() const {
        return std::filesystem::exists(dir_ / "calls") ? read_file(dir_ / "calls") : std::string();
    }
    // XDG_ACTIVATION_TOKEN and DESKTOP_STARTUP_ID of every call so far, empty when unset.
    std::vector<std::pair<std::string, std::string>> launches() const {
        std::vector<std::pair<std::string, std::string>> out;
        if (!std::filesystem::exists(dir_ / "launches")) return out;
        std::istringstream lines(read_file(dir_ / "launches"));
        std::string line;
        while (std::getline(lines, line)) {
            const auto bar = line.find('|');
            out.emplace_back(line.substr(0, bar), bar == std::string::npos ? "" : line.substr(bar + 1));
        }
        return out;
    }
    bool wait_calls(std::size_t count,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            std::string text = calls();
            if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

  private:
    TempDir dir_;
    std::string old_path_;
};

}  // namespace testing_support
