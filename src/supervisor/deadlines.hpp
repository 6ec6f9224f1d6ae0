#pragma once
// The one thread that waits for the supervisor's deadlines (a restart that is due, a console page's time to
// load) and posts each event when its time comes, the earliest first. Entries of a generation that has ended
// are dropped unposted.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "supervisor/life.hpp"

class Deadlines {
  public:
    // Where the events go. It must not own what owns this (the supervisor hands a weak reference).
    using Post = std::function<void(life::Event)>;

    Deadlines() = default;
    // Ends the thread: joined, or, when this goes on that very thread (the last owner let go in a post),
    // left to end on its own.
    ~Deadlines();
    Deadlines(const Deadlines&) = delete;
    Deadlines& operator=(const Deadlines&) = delete;

    // Starts the thread; nothing is posted before.
    void start(Post post);
    // `event`, of `generation`, is posted at `at` unless that generation has ended by then.
    void add(life::Clock::time_point at, std::uint64_t generation, life::Event event);
    // Every generation before `generation` has ended.
    void retire(std::uint64_t generation);

  private:
    struct Entry {
        std::uint64_t generation;
        life::Event event;
    };
    // What the thread shares with this, so it can outlive this by the last moments of a post.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::multimap<life::Clock::time_point, Entry> entries;  // guarded by `mutex`, like the two below
        std::uint64_t current = 0;                              // every generation before it has ended
        bool stop = false;
        Post post;
    };
    static void run(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::thread thread_;
};
