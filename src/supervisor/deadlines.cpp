#include "supervisor/deadlines.hpp"

#include <utility>

#include "os/thread.hpp"

Deadlines::~Deadlines() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
    }
    shared_->changed.notify_all();
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

void Deadlines::start(Post post) {
    shared_->post = std::move(post);
    thread_ = os::start_thread([shared = shared_] { run(shared); });
}

void Deadlines::add(life::Clock::time_point at, std::uint64_t generation, life::Event event) {
    {
        std::lock_guard lock(shared_->mutex);
        if (generation < shared_->current) return;
        shared_->entries.emplace(at, Entry{generation, std::move(event)});
    }
    shared_->changed.notify_all();
}

void Deadlines::retire(std::uint64_t generation) {
    bool dropped = false;
    {
        std::lock_guard lock(shared_->mutex);
        if (generation <= shared_->current) return;
        shared_->current = generation;
        for (auto it = shared_->entries.begin(); it != shared_->entries.end();) {
            if (it->second.generation < generation) {
                it = shared_->entries.erase(it);
                dropped = true;
            } else {
                ++it;
            }
        }
    }
    // The thread waits for the earliest entry, which may have gone.
    if (dropped) shared_->changed.notify_all();
}

void Deadlines::run(const std::shared_ptr<Shared>& shared) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
        if (shared->stop) return;
        if (shared->entries.empty()) {
            shared->changed.wait(lock);
            continue;
        }
        auto first = shared->entries.begin();
        // A copy: the entry may go while the lock is released during the wait.
        const life::Clock::time_point at = first->first;
        if (life::Clock::now() < at) {
            shared->changed.wait_until(lock, at);
            continue;
        }
        life::Event event = std::move(first->second.event);
        shared->entries.erase(first);
        lock.unlock();
        shared->post(std::move(event));
        lock.lock();
    }
}
