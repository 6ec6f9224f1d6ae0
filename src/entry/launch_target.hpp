#pragma once
// Where a later launch and a termination signal are sent: the session and its application once its windows
// have joined. A launch that comes before them is held and carried out when they join; one that comes once
// the shell is quitting is refused, so that launch waits for this process to end and starts on its own.
//
// Made before the single-instance claim, which is given the way in (`second_launch`), and then handed to the
// session, which owns it from there on, together with the single instance that calls it.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/app.hpp"
#include "platform/launch_token.hpp"

class Supervisor;

namespace entry {

class LaunchTarget {
  public:
    LaunchTarget() = default;
    LaunchTarget(const LaunchTarget&) = delete;
    LaunchTarget& operator=(const LaunchTarget&) = delete;

    // The single instance whose thread hands later launches to `second_launch`, kept until release(); held
    // as whatever it is, so that nothing here needs the bus.
    void keep(std::shared_ptr<void> instance);
    // Not on the single-instance thread: that thread is joined and the name given back, so a later launch
    // refused meanwhile now claims it and starts on its own.
    void release();

    // Event-loop thread, as setup ends: the windows have joined; `bring_forward` carries out a launch from
    // now on (false: that launch is not taken). A launch held meanwhile is carried out now; a termination
    // that came first ends the loop.
    void attach(platform::App& app, std::function<bool(platform::LaunchToken)> bring_forward);
    // As the loop ends: from now on every launch is refused.
    void detach();
    // Single-instance thread: whether this instance takes the launch. Held across the call, so the loop
    // cannot end underneath it.
    bool second_launch(platform::LaunchToken token);
    // Signal-watch thread: the shell quits as on a quit, its windows first: nothing starts any more (the
    // stops to come have the short grace), and the loop ends at once or as soon as it runs; its end closes
    // the windows and then stops the server. After the loop there is nothing to end; the session's end
    // follows anyway.
    void terminate(const std::shared_ptr<Supervisor>& supervisor);

  private:
    std::mutex mutex_;
    std::function<bool(platform::LaunchToken)> bring_forward_;
    platform::App* app_ = nullptr;
    bool ended_ = false;
    bool terminated_ = false;
    // The latest launch that came before the windows, with its token.
    std::optional<platform::LaunchToken> held_;
    // Only the owner's thread touches it, never under the mutex: the instance's thread takes that to call in,
    // and dropping the instance waits for that thread. Last, so it goes first: nothing calls in once the rest
    // has gone.
    std::shared_ptr<void> instance_;
};

}  // namespace entry
