#pragma once
// Where a later launch and a termination signal are sent: the session and its application once its windows
// have joined. A launch that comes before them is held and carried out when they join; one that comes once
// the shell is quitting is refused, so that launch waits for this process to end and starts on its own.
#include <memory>
#include <mutex>
#include <optional>

#include "platform/app.hpp"
#include "platform/launch_token.hpp"

class Supervisor;

namespace entry {

class Session;

class LaunchTarget {
  public:
    // Event-loop thread, as setup ends: the windows have joined. A launch held meanwhile is carried out now;
    // a termination that came first ends the loop.
    void attach(Session& session, platform::App& app);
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
    Session* session_ = nullptr;
    platform::App* app_ = nullptr;
    bool ended_ = false;
    bool terminated_ = false;
    // The latest launch that came before the windows, with its token.
    std::optional<platform::LaunchToken> held_;
};

}  // namespace entry
