#pragma once
// Quitting ends the server and with it the user's running sessions, so it asks first when there are any.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/client.hpp"
#include "i18n/i18n.hpp"
#include "platform/app.hpp"

class Supervisor;

namespace quit {

struct RunningState {
    std::vector<std::string> sessions;
    i18n::Lang lang;
    // The server was reached but its answer did not come in time: sessions may run, nobody can tell.
    bool unknown = false;
};

// What the server reports on /api/desktop/running. A server that cannot be reached, and an answer that is no
// usable one, count as no sessions, in English; a server that took the request and did not answer in time
// is `unknown`.
RunningState running_state(std::uint16_t port);
RunningState parse_running_state(const http::Reply& reply);
RunningState parse_running_state(const std::optional<std::string>& body);

// The quit flow of one shell: only one question is ever in progress. Made shared, as the question outlives
// the call that asked it.
class Flow : public std::enable_shared_from_this<Flow> {
  public:
    // The question, when there is one, belongs to the window labelled `from`: the one the close or the key
    // came from.
    void request_quit(platform::App& app, const std::shared_ptr<Supervisor>& supervisor,
                      std::string from = "main");
    // Ctrl+Q in the console window labelled `from`: the quit flow where closing the main window would start
    // it (the close guard's decision); otherwise the shell quits at once, also without a supervisor.
    void on_quit_key(platform::App& app, const std::shared_ptr<Supervisor>& supervisor,
                     std::string from = "main");
    // An exit request without a code (the last window went): prevented while the console runs.
    void on_exit_requested(platform::App& app, const std::shared_ptr<Supervisor>& supervisor,
                           platform::ExitRequest& request);

    // Whether a quit request is being handled: from the request until its question is answered.
    bool confirming() const { return confirming_; }

  private:
    std::atomic<bool> confirming_{false};
};

// The shell leaves from now on (nothing starts, no later launch is taken); on a thread of its own the console
// windows close, then the server stops, and the shell exits with 0.
void finish(platform::App& app, const std::shared_ptr<Supervisor>& supervisor);

}  // namespace quit
