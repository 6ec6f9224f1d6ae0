#pragma once
// What every App does the same way: the live windows by label, the rule that the last window to go asks the
// application to exit, and the order of the exit events. The GTK application and the tests' fake both build
// on it, so the fake cannot drift from what the shell really does.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.hpp"

namespace platform {

class AppRules : public App {
  public:
    // Any thread.
    std::shared_ptr<Window> window(std::string_view label) override;
    std::vector<std::shared_ptr<Window>> windows() override;

    // Loop thread. A window is gone (destroyed or closed). When it was the last one and the loop is not
    // ending: "exit requested" without a code, then the end of the loop with 0 unless a handler prevented it.
    void window_gone(const std::string& label);

    // Loop thread. The status the loop was told to end with, and whether it has been told.
    int exit_status() const { return exit_status_; }
    bool ending() const { return ending_; }

  protected:
    // Loop thread. Fails when the label is taken or the loop is ending.
    util::Result<> may_create(const std::string& label);
    void add_window(std::shared_ptr<Window> window);
    // Loop thread: what App::exit does once it reaches the loop. "exit requested" with the code (a handler
    // may look, but the exit goes ahead), "exiting", every window destroyed, then the platform's own end.
    void exit_on_loop(int code);
    // Every window still registered, taken out (for a teardown after the loop).
    std::vector<std::shared_ptr<Window>> take_windows();

    // The application's run-event callback.
    virtual void run_event(RunEventKind kind, ExitRequest* request) = 0;
    // The platform's part of ending, after "exiting" and the windows: stop dispatching, end the loop.
    virtual void stop_loop() = 0;

  private:
    void end_loop(int code);

    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;
    bool ending_ = false;  // loop thread only
    int exit_status_ = 0;
};

}  // namespace platform
