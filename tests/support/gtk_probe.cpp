/*
 * Everything here belongs on the thread that runs the GTK main loop, and waiting means turning
 * that loop nested instead of blocking it. eval_json starts a script in the page and pumps until
 * the completion callback has stored an answer in a shared Evaluation or the time is up. The calls
 * that take a window first turn it into a WebWindow that still has its widget, and fail when there
 * is none.
 */
#include "gtk_probe.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>

#include "platform/gtk/glib_handle.hpp"
#include "platform/gtk/web_window.hpp"

namespace testing_support::gtk_probe {

using namespace platform::gtk;

namespace {

// Null both for a window of another class and for one whose widget is gone, so callers need one
// test.
WebWindow* web_window(Window& window) {
    auto* web = dynamic_cast<WebWindow*>(&window);
    return web && web->widget() ? web : nullptr;
}

struct Evaluation {
    std::optional<util::Result<std::string>> answer;
};

void evaluated(GObject* source, GAsyncResult* result, gpointer data) {
    // The callback owns this heap copy of the shared pointer and frees it on every return. An
    // answer that comes after eval_json has timed out still finds its Evaluation alive.
    std::unique_ptr<std::shared_ptr<Evaluation>> keep(static_cast<std::shared_ptr<Evaluation>*>(data));
    GError* raw = nullptr;
    auto value = Ref<JSCValue>::adopt(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw));
    Error error(raw);
    if (!value) {
        (*keep)->answer = util::fail(std::string(error ? error->message : "evaluation failed"));
        return;
    }
    // Undefined has no JSON text of its own.
    if (jsc_value_is_undefined(value.get())) {
        (*keep)->answer = std::string("null");
        return;
    }
    Chars json(jsc_value_to_json(value.get(), 0));
    (*keep)->answer = std::string(json ? json.get() : "null");
}

}  // namespace

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // With a zero timeout the condition is tested but the loop does not turn.
        if (std::chrono::steady_clock::now() >= deadline) return done();
        // Wakes at least every 10 ms so that conditions set by other threads are seen.
        guint tick = g_timeout_add(
            10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
        g_main_context_iteration(nullptr, TRUE);
        g_source_remove(tick);
    }
    return true;
}

void pump_for(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    // The extra second lets the predicate, not the timeout, end the wait.
    pump_until([&] { return std::chrono::steady_clock::now() >= deadline; }, duration + 1s);
}

util::Result<std::string> eval_json(Window& window, const std::string& body,
                                    std::chrono::milliseconds timeout) {
    auto* web = web_window(window);
    if (!web) return util::fail(std::string("the window is gone"));
    auto state = std::make_shared<Evaluation>();
    webkit_web_view_call_async_javascript_function(
        web->view(), body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        evaluated, new std::shared_ptr<Evaluation>(state));
    if (!pump_until([&] { return state->answer.has_value(); }, timeout))
        return util::fail(std::string("the page did not answer in time"));
    return *state->answer;
}

util::Result<Size> inner_size(Window& window) {
    auto* web = web_window(window);
    if (!web) return util::fail(std::string("the window is gone"));
    Size size;
    gtk_window_get_size(web->widget(), &size.width, &size.height);
    return size;
}

util::Result<> iconify(Window& window) {
    auto* web = web_window(window);
    if (!web) return util::fail(std::string("the window is gone"));
    gtk_window_iconify(web->widget());
    return {};
}

}  // namespace testing_support::gtk_probe
