/*
 * Runs the companion server as a child process and lets a test watch it from outside. The
 * constructor builds one env(1) command line, spawns it and starts a reader thread, which splits
 * stdout into lines and takes the port from the listening line. The waiting methods share those
 * lines, the port and the closed flag with that thread under one mutex, and a condition variable
 * wakes them. An exit is only observed until the destructor kills the group, reaps the child and
 * joins the reader. The free functions send raw HTTP requests to a loopback port.
 */
#include "companion.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "os/spawn.hpp"

extern char** environ;

namespace testing_support {
namespace {

// The environment is changed through env(1), which execs the companion in place (same pid), so nothing in the
// test process itself has to change its environment.
std::vector<std::string> env_prefix(const std::map<std::string, std::string>& set) {
    std::vector<std::string> args;
    for (char** entry = environ; *entry; ++entry) {
        // env(1) takes its options before the assignments, so the removals go first: QUOR_A=1 in
        // the test's environment becomes "-u", "QUOR_A", and a new value for that name may still
        // follow.
        std::string_view var = *entry;
        if (var.starts_with("QUOR_")) {
            args.emplace_back("-u");
            args.emplace_back(var.substr(0, var.find('=')));
        }
    }
    for (const auto& [name, value] : set)
        args.push_back(name + "=" + value);
    return args;
}

}  // namespace

Companion::Companion(CompanionOptions options) : record_path_(dir_ / "record.jsonl") {
    auto env = options.env;
    // try_emplace keeps a record path that the caller has put into the environment.
    env.try_emplace("QUOR_COMPANION_RECORD", record_path_.string());

    os::SpawnOptions spawn;
    spawn.program = "env";
    spawn.search_path = true;
    spawn.args = env_prefix(env);
    spawn.args.insert(spawn.args.end(), options.launcher.begin(), options.launcher.end());
    spawn.args.push_back(std::string(QM_BIN_DIR) + "/quor-mirel");
    if (options.args) {
        spawn.args.insert(spawn.args.end(), options.args->begin(), options.args->end());
    } else {
        for (const char* a : {"--hostname", "127.0.0.1", "--port"})
            spawn.args.emplace_back(a);
        spawn.args.push_back(std::to_string(options.port));
        if (options.exit_on_stdin_eof) spawn.args.emplace_back("--exit-on-stdin-eof");
    }
    spawn.new_session = true;
    spawn.pipe_stdin = true;
    spawn.pipe_stdout = true;
    // err must stay open until os::spawn has run, because stderr_fd carries only the number.
    os::Fd err(::open((dir_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    spawn.stderr_fd = err.get();

    auto started = os::spawn(spawn);
    if (!started) throw std::runtime_error("cannot start quor-mirel: " + started.error().text);
    child_ = std::move(started->child);
    stdin_ = std::move(started->stdin_write);
    stdout_ = std::move(started->stdout_read);
    // Started in the body, when every member the thread uses exists, also the mutex and the lines
    // declared after reader_.
    reader_ = std::thread([this] { read_stdout(); });

    if (options.wait_listening) {
        EXPECT_TRUE(wait_listening()) << "no listening line; stdout:\n"
                                      << ::testing::PrintToString(lines()) << "\nstderr:\n"
                                      << stderr_text();
    }
}

Companion::~Companion() {
    // The companion is not reaped before this point, so its group id cannot belong to anybody else yet.
    child_.kill_group(SIGKILL);  // grandchildren too
    child_.kill(SIGKILL);
    child_.wait();
    {
        // A process outside the killed group may still hold stdout open, so the reader cannot
        // count on end of file and needs this flag for join() to return.
        std::lock_guard lock(mutex_);
        stop_reading_ = true;
    }
    reader_.join();
}

void Companion::read_stdout() {
    std::string pending;
    char buffer[64 * 1024];
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stop_reading_) break;
        }
        // The wait is cut to 20 ms so that stop_reading_ is looked at again even when the
        // companion prints nothing.
        pollfd p{stdout_.get(), POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        ssize_t n = ::read(stdout_.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Locked only after the read, so the other methods are not held up by it.
        std::lock_guard lock(mutex_);
        // End of file and a read error end the stream alike; a last line without its newline still
        // counts as a line.
        if (n <= 0) {
            if (!pending.empty()) lines_.push_back(pending);
            stdout_closed_ = true;
            changed_.notify_all();
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        // A read may end inside a line: "ab\ncd" stores "ab" and keeps "cd" in pending for the
        // next read.
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
            std::string line = pending.substr(0, nl);
            constexpr std::string_view listening = "quor-mirel: listening addr=";
            if (line.starts_with(listening) && port_ == 0) {
                auto colon = line.rfind(':');
                port_ = static_cast<std::uint16_t>(std::stoul(line.substr(colon + 1)));
            }
            lines_.push_back(std::move(line));
        }
        changed_.notify_all();
    }
}

std::uint16_t Companion::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

std::string Companion::addr() const {
    auto p = port();
    return p ? "127.0.0.1:" + std::to_string(p) : std::string();
}

std::vector<std::string> Companion::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::optional<std::string> Companion::wait_line(const std::string& prefix, ms timeout) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    // The predicate searches from the first line each time, so a line that came before the call is
    // found too. Lines are checked before the closed flag, so one printed just before the end is
    // not missed.
    changed_.wait_for(lock, timeout, [&] {
        for (const auto& line : lines_)
            if (line.starts_with(prefix)) {
                found = line;
                return true;
            }
        return stdout_closed_;
    });
    return found;
}

bool Companion::wait_listening(ms timeout) {
    return wait_line("quor-mirel: listening addr=", timeout).has_value();
}

bool Companion::wait_stdout_closed(ms timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return stdout_closed_; });
}

std::optional<int> Companion::wait_exit(ms timeout) {
    // Observed without reaping: the zombie keeps the pid, and with it the group id, ours until the destructor
    // has killed the group.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // With WNOHANG, waitid also returns 0 while the child still runs; si_pid then stays 0,
        // which is how the two cases are told apart. A child killed by SIGKILL gives 128 + 9 =
        // 137.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(child_.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == child_.pid())
            return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(ms(10));
    }
}

void Companion::signal(int sig) {
    child_.kill(sig);
}

std::string Companion::stderr_text() const {
    return read_file(dir_ / "stderr.txt");
}

std::vector<nlohmann::json> Companion::records() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(record_path_);
    // A missing record file gives an empty list, while a line that is not valid JSON makes parse
    // throw.
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
}

std::string send_request(std::uint16_t port, const std::string& request) {
    os::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The limit holds for each blocking call, so every recv that brings bytes starts a new five
    // seconds.
    timeval limit{5, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
    // MSG_NOSIGNAL turns a connection closed by the server into an error return instead of a
    // SIGPIPE that would end the test process.
    if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
        return {};
    std::string answer;
    char buffer[16 * 1024];
    // Stops at the server's close, an error or the time limit, and whatever arrived until then is
    // returned.
    for (ssize_t n; (n = ::recv(fd.get(), buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    return answer;
}

std::string send_request(std::uint16_t port, const std::string& method, const std::string& target,
                         const std::string& headers) {
    // "Connection: close" matters because the answer is read until the server closes; a connection
    // kept alive would hold the caller until the receive limit. The last "\r\n" ends the header
    // block.
    return send_request(port, method + " " + target +
                                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n");
}

}  // namespace testing_support
