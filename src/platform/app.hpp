#pragma once
// What logic may ask of the desktop application: the event loop, windows by label, dialogs, directories,
// exit. Implemented on GTK + WebKitGTK in platform/gtk and by the recording fake in tests/support.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/launch_token.hpp"
#include "platform/window.hpp"
#include "util/result.hpp"

namespace platform {

struct MessageDialog {
    std::string title;
    std::string message;
    std::string confirm_label;
    std::string cancel_label;
    bool warning = true;
    // The confirming button ends something the user has running.
    bool destructive = false;
    // The label of the window the question belongs to: the dialog is modal to it and stays on it. Empty, or
    // a window that is gone by then: a dialog of its own.
    std::string parent;
};

// "Exit requested": raised when the last window has gone (no code) or by `App::exit` (with a code).
// A handler may prevent it; then the loop keeps running.
class ExitRequest {
  public:
    explicit ExitRequest(std::optional<int> code) : code_(code) {}
    std::optional<int> code() const { return code_; }
    void prevent() { prevented_ = true; }
    bool prevented() const { return prevented_; }

  private:
    std::optional<int> code_;
    bool prevented_ = false;
};

// Application-level events of the event loop, as the run-event callback sees them.
enum class RunEventKind { Ready, ExitRequested, Exiting };

class App {
  public:
    virtual ~App() = default;

    // Any thread. Queues `work` on the event-loop thread; fails when the loop is gone. Work that never runs
    // is still destroyed.
    virtual util::Result<> dispatch(std::function<void()> work) = 0;
    // Any thread. The same, once `delay` has passed.
    virtual util::Result<> dispatch_after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
    virtual bool on_loop_thread() const = 0;

    // Event-loop thread. Fails when the platform refuses, also when the label is taken.
    virtual util::Result<std::shared_ptr<Window>> create_window(WindowOptions options) = 0;
    // Any thread: the live windows, by label.
    virtual std::shared_ptr<Window> window(std::string_view label) = 0;
    virtual std::vector<std::shared_ptr<Window>> windows() = 0;

    // Event-loop thread. Readies a web view for the next window labelled `label` that shows an external URL:
    // hidden, in that window's web context, its web process started and nothing loaded, so the window only
    // has to load its page. Preparing again replaces the view. A view that no window takes is dropped by
    // `drop_prepared_view` or when the loop ends, its web process with it. Best effort: when the view cannot
    // be made, the window builds its own.
    virtual void prepare_view(std::string_view label) = 0;
    virtual void drop_prepared_view() = 0;

    // Any thread. Shows a dialog, modal only to its parent window; `answer` runs exactly once, on a thread of
    // its own, with true only for the confirming button.
    virtual void message_dialog(MessageDialog dialog, std::function<void(bool confirmed)> answer) = 0;

    // Event-loop thread. The next window brought forward (`Window::focus`) presents itself with `token`, the
    // one a later launch was started with, so the desktop lets it take the focus; used once, and replaced by
    // the next call.
    virtual void raise_with(LaunchToken token) = 0;
    // Event-loop thread. A startup id made for one program the user starts from the window labelled `label`
    // (on Wayland an xdg-activation token for that window, on X11 a startup id with the user's last event
    // time), so that program's window may come up in front. Empty when the desktop gives none.
    virtual std::string launch_token_for(std::string_view label) = 0;

    // Event-loop thread: the work areas of the monitors, empty when the platform cannot tell.
    virtual std::vector<Rect> monitors() = 0;
    // Event-loop thread: how much larger than the default the desktop draws text (its text scaling factor,
    // 1 by default). Pages are drawn larger by the same factor.
    virtual double text_scale() { return 1.0; }

    virtual util::Result<std::filesystem::path> data_dir() = 0;
    virtual util::Result<std::filesystem::path> resource_dir() = 0;

    // Any thread. Raises "exit requested" with `code` (not preventable by the quit flow), then "exiting",
    // then ends the loop; the process exits with `code`.
    virtual void exit(int code) = 0;
};

// Aborts with a clear line when called off the event-loop thread: window work anywhere else is a bug.
void assert_on_loop(const App& app, const char* where);

}  // namespace platform
