/*
 * Keeps timed events in a map sorted by due time, which callers fill and one worker thread
 * empties, both under the same mutex. add and retire change the map and wake the worker only when
 * the earliest entry changed; the worker then looks at the map again from the start.
 */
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
    // A thread cannot join itself. Once detached it still holds Shared, finds stop set after its
    // post returns, and ends.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

void Deadlines::start(Post post) {
    shared_->post = std::move(post);
    // The lambda captures the shared state and not this, so the thread never touches a destroyed
    // Deadlines.
    thread_ = os::start_thread([shared = shared_] {
        os::name_this_thread("deadlines");
        run(shared);
    });
}

// The thread waits for the earliest entry only: it is woken when that changes, and not for a later one.
void Deadlines::add(life::Clock::time_point at, std::uint64_t generation, life::Event event) {
    {
        std::lock_guard lock(shared_->mutex);
        // The current generation itself is still accepted; only older ones are dropped.
        if (generation < shared_->current) return;
        auto added = shared_->entries.emplace(at, Entry{generation, std::move(event)});
        if (added != shared_->entries.begin()) return;
    }
    shared_->changed.notify_all();
}

void Deadlines::retire(std::uint64_t generation) {
    bool earliest_gone = false;
    {
        std::lock_guard lock(shared_->mutex);
        // current only moves forward: after retire(5), retire(4) changes nothing.
        if (generation <= shared_->current) return;
        shared_->current = generation;
        auto& entries = shared_->entries;
        // Must be read before the erase, which removes the entry it looks at.
        earliest_gone = !entries.empty() && entries.begin()->second.generation < generation;
        std::erase_if(entries,
                      [generation](const auto& entry) { return entry.second.generation < generation; });
    }
    if (earliest_gone) shared_->changed.notify_all();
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
            // A timeout, a notification and a spurious wake-up all lead back to the top, where
            // stop and the earliest entry are checked again.
            shared->changed.wait_until(lock, at);
            continue;
        }
        // Taken out before unlocking, since no iterator may be relied on once others can change
        // the map. From here on retire can no longer hold the event back.
        life::Event event = std::move(first->second.event);
        shared->entries.erase(first);
        lock.unlock();
        // Posted without the lock, so the receiver may call add or retire, or let go of the last
        // owner, without a deadlock.
        shared->post(std::move(event));
        lock.lock();
    }
}
