/*
 * Builds an isolated X11 desktop from child processes and runs the shell on it. The bus comes up
 * first, then Xvfb, then openbox, and each step waits for a sign of readiness because the next one
 * needs its address or display. env() merges both into the environment that every tool and shell
 * receives, and the window queries run command line tools there and parse their text. A shell gets
 * its own home and a unique mark in its environment, by which its processes are found and killed
 * at the end, whatever session they moved to.
 */
#include "desktop.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <stdexcept>

#include "free_port.hpp"
#include "platform/manifest.hpp"

namespace testing_support {
namespace {

// Closes both ends on every way out, including the exceptions thrown while a child starts. A
// closed write end is set to -1, so close_write() can run early and again in the destructor.
struct OwnedPipe {
    int read = -1, write = -1;
    OwnedPipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        read = fds[0];
        write = fds[1];
    }
    ~OwnedPipe() {
        close_write();
        if (read >= 0) ::close(read);
    }
    void close_write() {
        if (write >= 0) ::close(write);
        write = -1;
    }
};

// The first line a child writes to the pipe: what -displayfd and --print-address hand back.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds timeout) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (line.find('\n') == std::string::npos) {
        // The deadline covers the whole line, not each read: if 3 s of 10 s are used up, poll gets
        // the remaining 7 s. End of file before a newline gives nullopt, and text after the first
        // newline is dropped.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        char buf[256];
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got <= 0) return std::nullopt;
        line.append(buf, static_cast<std::size_t>(got));
    }
    return line.substr(0, line.find('\n'));
}

std::string fresh_mark() {
    // The pid separates test processes running side by side, the counter separates marks within
    // one process, and the random part covers a pid that is used again.
    static std::atomic<int> counter{0};
    std::random_device random;
    return std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(random());
}

std::string hex_id(unsigned long id) {
    char buf[32];
    // Gives the form wmctrl lists, so ids can be compared as strings: 31457283 becomes
    // "0x01e00003".
    std::snprintf(buf, sizeof buf, "0x%08lx", id);
    return buf;
}

}  // namespace

// ---- PrivateBus ----

PrivateBus::PrivateBus() {
    OwnedPipe pipe;
    Redirect redirect;
    // The child has to find the pipe at descriptor 3, the number named in its arguments.
    redirect.pass_fd = pipe.write;
    daemon_.emplace(std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=3"},
                    environment_with({}), redirect);
    // Without this close the parent would itself keep the pipe open, and a daemon that dies early
    // would cost the full 10 s instead of showing as end of file.
    pipe.close_write();
    auto line = read_line(pipe.read, 10s);
    if (!line || line->empty()) throw std::runtime_error("dbus-daemon printed no address");
    address_ = *line;
}

void PrivateDesktop::kill_display() {
    // The Process object stays in place, so the destructor calls stop() on it once more.
    if (xvfb_) xvfb_->stop(0ms);
}

void PrivateBus::kill() {
    if (daemon_) daemon_->stop(0ms);
}

// ---- PrivateDesktop ----

PrivateDesktop::PrivateDesktop() {
    {
        OwnedPipe pipe;
        Redirect redirect;
        redirect.pass_fd = pipe.write;
        redirect.stderr_path = dir_ / "xvfb.log";
        // -displayfd lets the server pick a free display and report its number, so "99" becomes
        // ":99". -noreset keeps it from resetting when its last client leaves, which would happen
        // between short tool runs.
        xvfb_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24",
                                               "-nolisten", "tcp", "-noreset"},
                      environment_with({}), redirect);
        pipe.close_write();
        auto line = read_line(pipe.read, 15s);
        if (!line || line->empty())
            throw std::runtime_error("Xvfb reported no display: " + read_file(dir_ / "xvfb.log"));
        display_ = ":" + *line;
    }
    Redirect wm_log;
    wm_log.stderr_path = dir_ / "openbox.log";
    // env() reads display_, so openbox can start only after the display number is known.
    wm_.emplace(std::vector<std::string>{"openbox", "--sm-disable"}, env(), wm_log);
    // wmctrl -m fails until a window manager has announced itself on the display, which makes it
    // the test for readiness.
    if (!eventually([&] { return tool({"wmctrl", "-m"}).status == 0; }, 15s, 50ms))
        throw std::runtime_error("openbox did not come up: " + read_file(dir_ / "openbox.log"));
}

PrivateDesktop::~PrivateDesktop() {
    // The window manager goes before the X server it is a client of.
    if (wm_) wm_->stop(1s);
    if (xvfb_) xvfb_->stop(2s);
}

std::vector<std::string> PrivateDesktop::env(const EnvChanges& more) const {
    // A nullopt value removes the variable. Without WAYLAND_DISPLAY and with the x11 backend, GTK
    // cannot open its windows on the Wayland session of whoever runs the tests.
    EnvChanges changes{{"DISPLAY", display_},
                       {"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
                       {"WAYLAND_DISPLAY", std::nullopt},
                       {"GDK_BACKEND", "x11"},
                       {"NO_AT_BRIDGE", "1"}};
    for (const auto& [name, value] : more)
        changes[name] = value;
    return environment_with(changes);
}

ToolResult PrivateDesktop::tool(const std::vector<std::string>& argv) const {
    return run_tool(argv, env(), 10s);
}

std::vector<PrivateDesktop::Window> PrivateDesktop::windows() const {
    std::vector<Window> out;
    const auto listed = tool({"wmctrl", "-l", "-p", "-G"});
    // A failed listing looks the same as a desktop without windows, so callers that wait simply
    // ask again.
    if (listed.status != 0) return out;
    std::istringstream lines(listed.out);
    std::string line;
    while (std::getline(lines, line)) {
        // id, desktop, pid, x, y, width, height, client machine, then the title to the end of the line.
        std::istringstream fields(line);
        Window w;
        long desktop = 0;
        std::string host;
        if (!(fields >> w.id >> desktop >> w.pid >> w.x >> w.y >> w.width >> w.height >> host)) continue;
        std::string rest;
        std::getline(fields, rest);
        // Extraction stops before the blank that follows the host, so exactly one is removed and
        // blanks belonging to the title stay.
        if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
        w.title = rest;
        out.push_back(std::move(w));
    }
    return out;
}

std::optional<PrivateDesktop::Window> PrivateDesktop::wait_for_window(const std::string& title,
                                                                      std::chrono::milliseconds timeout,
                                                                      std::optional<pid_t> pid) const {
    std::optional<Window> found;
    eventually(
        [&] {
            for (auto& w : windows())
                if (w.title == title && (!pid || w.pid == *pid)) {
                    found = w;
                    return true;
                }
            return false;
        },
        timeout, 100ms);
    return found;
}

std::optional<std::pair<int, int>> PrivateDesktop::client_size(const std::string& id) const {
    const auto info = tool({"xwininfo", "-id", id});
    if (info.status != 0) return std::nullopt;
    // sscanf leaves a variable untouched when the line does not match, so -1 means the size was
    // never found. The blank that opens each format accepts any indent.
    int width = -1, height = -1;
    std::istringstream lines(info.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::sscanf(line.c_str(), " Width: %d", &width);
        std::sscanf(line.c_str(), " Height: %d", &height);
    }
    if (width < 0 || height < 0) return std::nullopt;
    return std::pair{width, height};
}

std::vector<std::string> PrivateDesktop::wm_state(const std::string& id) const {
    std::vector<std::string> atoms;
    const auto prop = tool({"xprop", "-id", id, "_NET_WM_STATE"});
    // xprop prints "NAME(ATOM) = A, B" for a set property. A window without it has no " = " in the
    // output and gives an empty list.
    const auto eq = prop.out.find(" = ");
    if (prop.status != 0 || eq == std::string::npos) return atoms;
    std::istringstream list(prop.out.substr(eq + 3));
    std::string atom;
    while (std::getline(list, atom, ',')) {
        const auto first = atom.find_first_not_of(" \n");
        const auto last = atom.find_last_not_of(" \n");
        if (first != std::string::npos) atoms.push_back(atom.substr(first, last - first + 1));
    }
    return atoms;
}

std::optional<std::string> PrivateDesktop::active_window() const {
    const auto active = tool({"xdotool", "getactivewindow"});
    if (active.status != 0) return std::nullopt;
    try {
        // xdotool prints a decimal id; stoul throws when the output is no number, and that counts
        // as no active window.
        return hex_id(std::stoul(active.out));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool PrivateDesktop::close_window(const std::string& id) const {
    // -i makes wmctrl take the argument as a window id instead of a title.
    return tool({"wmctrl", "-i", "-c", id}).status == 0;
}
bool PrivateDesktop::activate_window(const std::string& id) const {
    return tool({"wmctrl", "-i", "-a", id}).status == 0;
}
bool PrivateDesktop::minimise_window(const std::string& id) const {
    return tool({"xdotool", "windowminimize", id}).status == 0;
}
bool PrivateDesktop::screenshot(const std::filesystem::path& png) const {
    // Bypasses tool() because a capture is allowed 30 s rather than 10 s.
    return run_tool({"import", "-window", "root", png.string()}, env(), 30s).status == 0;
}

// ---- ShellProcess ----

EnvChanges ShellProcess::home_env(const std::filesystem::path& home) {
    // Only the runtime directory is created here. It is set to 0700 explicitly because XDG
    // requires it to be the owner's alone and the umask may leave it wider.
    std::filesystem::create_directories(home / "runtime");
    ::chmod((home / "runtime").c_str(), 0700);
    return {{"HOME", home.string()},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_CACHE_HOME", (home / "cache").string()},
            {"XDG_RUNTIME_DIR", (home / "runtime").string()}};
}

ShellProcess::ShellProcess(const Desktop& desktop, Options options) : mark_(fresh_mark()) {
    if (options.home) {
        home_ = *options.home;
    } else {
        own_home_ = std::make_unique<TempDir>();
        home_ = own_home_->path();
    }
    // The mark in the folder name keeps the output of two launches apart when they share a home.
    logs_ = home_ / ("logs-" + mark_);
    std::filesystem::create_directories(logs_);
    // An existing file is kept, so a second launch in the same home uses the port of the first.
    if (options.seed_port && !std::filesystem::exists(data_dir() / "desktop.toml")) {
        std::filesystem::create_directories(data_dir());
        write_file(data_dir() / "desktop.toml", "port = " + std::to_string(free_loopback_port()) + "\n");
    }

    EnvChanges env = home_env(home_);
    // A fixed locale with the overriding variables removed keeps the shell's language independent
    // of the machine.
    env["LANG"] = "C.UTF-8";
    env["LANGUAGE"] = std::nullopt;
    env["LC_ALL"] = std::nullopt;
    env["LC_MESSAGES"] = std::nullopt;
    env[kMarkVariable] = mark_;
    // In sanitizer builds the shell's exit status would otherwise carry the system libraries' leaks.
    const char* lsan = std::getenv("LSAN_OPTIONS");
    // Options already set are kept in front: "a=1" becomes
    // "a=1:suppressions=...:print_suppressions=0".
    env["LSAN_OPTIONS"] = std::string(lsan && *lsan ? std::string(lsan) + ":" : "") +
                          "suppressions=" QM_SOURCE_DIR "/tests/support/lsan.supp:print_suppressions=0";
    for (auto& [name, value] : options.env)
        env[name] = value;

    Redirect redirect;
    redirect.stdout_path = logs_ / "stdout";
    redirect.stderr_path = logs_ / "stderr";
    std::vector<std::string> argv = options.wrapper;
    argv.emplace_back(QM_BIN_DIR "/quor-mirel-desktop");
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    // raw_env skips the merge by name in env(), which is what lets a name appear twice.
    auto entries = desktop.env(env);
    entries.insert(entries.end(), options.raw_env.begin(), options.raw_env.end());
    process_.emplace(argv, entries, redirect);
}

ShellProcess::~ShellProcess() {
    process_->stop(2s);
    // The server leads a session of its own, so the group kill above does not reach it.
    for (pid_t pid : marked())
        ::kill(pid, SIGKILL);
    // Waits for the killed processes to vanish before the members go, so none of them still writes
    // into the home while own_home_ is destroyed.
    eventually([&] { return marked().empty(); }, 5s);
}

std::filesystem::path ShellProcess::data_dir() const {
    return data_home() / std::string(manifest::kIdentifier);
}
std::string ShellProcess::out() const {
    return read_file(logs_ / "stdout");
}
std::string ShellProcess::err() const {
    return read_file(logs_ / "stderr");
}

std::vector<pid_t> ShellProcess::marked(const std::optional<std::string>& comm) const {
    // The search goes by inherited environment, not by parent or group, so it also finds a process
    // that has started a new session.
    return processes_with_env(kMarkVariable, mark_, comm);
}

}  // namespace testing_support
