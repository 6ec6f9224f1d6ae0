// quor-mirel: the development companion server. It serves the console page and the few endpoints the desktop
// shell relies on, and misbehaves on request (QUOR_COMPANION_* variables) so the shell's failure handling can
// be exercised against a real process.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "exit_watch.hpp"
#include "faults.hpp"
#include "listener.hpp"
#include "output.hpp"
#include "recorder.hpp"
#include "routes.hpp"
#include "settings.hpp"
#include "state.hpp"

using namespace companion;

namespace {

// Exits without unwinding: a handler may be asleep on purpose, and nothing here needs a clean teardown
// (records and events are written unbuffered).
[[noreturn]] void leave(int status) {
    std::_Exit(status);
}

[[noreturn]] void bind_failed(const Settings& s, std::string_view kind) {
    emit_line("quor-mirel: bind-failed addr=" + s.host + ":" + std::to_string(s.port) +
              " kind=" + std::string(kind));
    leave(1);
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (auto error = parse_command_line(args, settings)) {
        diagnose(*error);
        std::fprintf(stderr, "%.*s\n", static_cast<int>(usage.size()), usage.data());
        return 2;
    }
    if (auto error = read_environment(settings)) {
        diagnose(*error);
        return 2;
    }

    Recorder marks(settings.marks_path);
    marks.mark("start");
    ExitWatch exit_watch(settings);
    diagnose("starting, pid " + std::to_string(::getpid()));
    if (settings.grandchild != Settings::Grandchild::None)
        start_grandchild(settings.grandchild == Settings::Grandchild::HoldsOutput);
    write_noise(settings.noise);

    if (settings.startup_delay_ms > 0) {
        auto until = ExitWatch::Clock::now() + std::chrono::milliseconds(settings.startup_delay_ms);
        if (auto status = exit_watch.wait(until)) leave(*status);
    }
    if (settings.crash_after_ms == 0u) {
        diagnose("crashing before binding, as asked");
        leave(3);
    }

    switch (settings.bind_fail) {
        case BindFail::PermissionDenied:
            bind_failed(settings, "permission-denied");
        case BindFail::InUse:
            bind_failed(settings, "in-use");
        case BindFail::None:
            break;
    }
    auto listener = open_listener(settings.host, settings.port);
    if (!listener) {
        diagnose("cannot bind " + settings.host + ":" + std::to_string(settings.port) + ": " +
                 std::strerror(listener.error()));
        bind_failed(settings, bind_failure_kind(listener.error()));
    }
    const std::string addr = settings.host + ":" + std::to_string(bound_port(*listener));

    State state(settings.sessions, settings.lang);
    Recorder recorder(settings.record_path);
    Server server;
    // One request per connection; enough threads that a few never-answered requests do not starve the rest.
    server.set_keep_alive_max_count(1);
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    install_routes(server, settings, state, recorder);
    std::thread serving([&server, fd = *listener] {
        if (!server.listen_on(fd)) diagnose("the HTTP server stopped");
    });
    serving.detach();

    emit_line("quor-mirel: assets files=" + std::to_string(settings.asset_files));
    if (settings.listening_event) {
        emit_line("quor-mirel: listening addr=" + settings.announce_addr.value_or(addr));
        marks.mark("listening");
    }
    if (settings.late_listening_ms) announce_late(*settings.late_listening_ms, settings.late_addr);
    if (settings.late_bind_failed_ms) report_late_bind_failure(*settings.late_bind_failed_ms, settings.host);
    diagnose("serving " + std::to_string(settings.asset_files) + " asset files on http://" + addr + "/" +
             (settings.password ? " (password required for health)" : ""));

    std::optional<ExitWatch::Clock::time_point> crash_at;
    if (settings.crash_after_ms)
        crash_at = ExitWatch::Clock::now() + std::chrono::milliseconds(*settings.crash_after_ms);
    if (auto status = exit_watch.wait(crash_at)) leave(*status);
    diagnose("crashing, as asked");
    leave(3);
}
