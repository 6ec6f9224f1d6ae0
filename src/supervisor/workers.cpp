// What the table's transitions ask to be done, once the lock is released: worker threads for the blocking
// work (a spawn, a stop), deadlines for the one thread that waits for them, and the windows told through
// `Screens`.
#include <signal.h>

#include "os/desktop_log.hpp"
#include "os/thread.hpp"
#include "supervisor/supervisor.hpp"
#include "util/overloaded.hpp"

// Must run with `mutex_` released: SpawnServer posts its result from here, and that nested
// transition locks the mutex again and performs its own actions before this list goes on.
void Supervisor::perform(life::Actions actions, const std::shared_ptr<Screens>& screens) {
    for (auto& action : actions) {
        std::visit(util::Overloaded{
                       [&](life::SpawnServer& a) { post(spawn_server(a.generation)); },
                       [&](life::WatchServer& a) {
                           // A std::function must be copyable, so the lambda carries `output` as a
                           // handle and moves the descriptor out when it runs; the body can
                           // therefore run only once.
                           spawn_worker("server-output", [generation = a.generation,
                                                          output = a.output](const auto& self) {
                               self->read_output(self->log_path(), std::move(*output), generation);
                           });
                           spawn_worker("server-health", [generation = a.generation](const auto& self) {
                               self->monitor(generation);
                           });
                       },
                       [&](life::StopServer& a) {
                           // Stopped is posted only after `stop` has returned, so the table never
                           // hears of it while the stop is still at work.
                           spawn_worker("server-stop", [child = a.child, grace = a.grace](const auto& self) {
                               self->stop(*child, grace);
                               self->post(life::Stopped{});
                           });
                       },
                       [&](life::KillLeftovers& a) { (void)a.child->kill_group(SIGKILL); },
                       [&](life::RestartAt& a) {
                           // `transition` retires deadlines before it performs the actions, so one
                           // added here comes after that retirement.
                           deadlines_.add(a.at, a.generation, life::RestartDue{a.generation});
                       },
                       [&](life::LoadDeadlineAt& a) {
                           deadlines_.add(a.at, a.generation, life::Deadline{a.generation});
                       },
                       [&](life::ShowStatus& a) {
                           // `screens` is the copy taken under the lock by the same transition,
                           // null while no windows are attached. Called without the lock, a window
                           // may ask for a snapshot at once.
                           if (screens) screens->show_status(std::move(a.update));
                       },
                       [&](life::OpenConsole& a) {
                           if (screens) screens->open_console(a.generation);
                       },
                       [&](life::Note& a) { desktop::log(config.data_dir, a.line); },
                   },
                   action);
    }
}

void Supervisor::spawn_worker(const char* name,
                              std::function<void(const std::shared_ptr<Supervisor>&)> body) {
    // Throws unless a shared_ptr owns the supervisor, which `create` sees to. The worker's copy
    // keeps the supervisor alive until its body is done.
    auto self = shared_from_this();
    {
        // Counted before the thread exists, so the count never misses a worker that is about to
        // start.
        std::lock_guard lock(workers_mutex_);
        ++workers_;
    }
    // Only the pointer `name` is captured, so the text must outlive the call, as a literal does.
    os::start_detached([self, name, body = std::move(body)] {
        os::name_this_thread(name);
        body(self);
        // The lock goes before the captured `self` does, so the mutex still exists when it is
        // released.
        std::lock_guard lock(self->workers_mutex_);
        if (--self->workers_ == 0) self->workers_done_.notify_all();
    });
}
