// WebKit runs its web processes in a bubblewrap sandbox on desktops; inside containers such as the CI's it
// turns it off by itself unless told otherwise. Forced on, the console's web process must find itself in
// namespaces of its own: nothing the shell does may turn the sandbox off.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "desktop.hpp"
#include "e2e.hpp"

using namespace testing_support;
using namespace testing_support::e2e;

namespace {

namespace fs = std::filesystem;

// Every live process below `root`, with its command name.
std::vector<std::pair<pid_t, std::string>> descendants(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> parents;  // pid, parent
    std::vector<std::pair<pid_t, std::string>> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (state == "Z") continue;
        const pid_t pid = std::stoi(name);
        parents.emplace_back(pid, parent);
        names.emplace_back(pid, line.substr(open + 1, close - open - 1));
    }
    std::vector<pid_t> below{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (auto [pid, parent] : parents)
            if (std::find(below.begin(), below.end(), parent) != below.end() &&
                std::find(below.begin(), below.end(), pid) == below.end()) {
                below.push_back(pid);
                grew = true;
            }
    }
    std::vector<std::pair<pid_t, std::string>> out;
    for (auto& [pid, name] : names)
        if (pid != root && std::find(below.begin(), below.end(), pid) != below.end())
            out.emplace_back(pid, name);
    return out;
}

std::string namespace_of(pid_t pid, const std::string& kind) {
    std::error_code ec;
    return fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "ns" / kind, ec).string();
}

}  // namespace

TEST(E2eSandbox, ForcedOnTheConsolesWebProcessRunsInNamespacesOfItsOwn) {
    PrivateDesktop desktop;
    TempDir dir;
    const auto record = dir / "record";
    ShellProcess shell(desktop, recorded(record, {{"WEBKIT_FORCE_SANDBOX", "1"}}));
    ASSERT_TRUE(main_window(desktop, shell)) << shell.err();
    ASSERT_TRUE(eventually([&] { return !heartbeats(record, "main").empty(); }, 10s)) << "the console runs";

    std::vector<pid_t> web;
    for (auto& [pid, name] : descendants(shell.pid()))
        if (name == "WebKitWebProces") web.push_back(pid);
    ASSERT_FALSE(web.empty()) << "no web process below the shell";
    for (pid_t pid : web) {
        SCOPED_TRACE(pid);
        // The web process sees its own processes, its own file system and no network of the desktop's.
        for (const std::string kind : {"pid", "mnt", "net"}) {
            const std::string own = namespace_of(pid, kind);
            ASSERT_FALSE(own.empty()) << kind;
            EXPECT_NE(own, namespace_of(shell.pid(), kind)) << kind << " is the shell's";
        }
    }
}
