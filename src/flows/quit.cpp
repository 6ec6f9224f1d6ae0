#include "flows/quit.hpp"

#include <nlohmann/json.hpp>

#include "http/client.hpp"
#include "supervisor/supervisor.hpp"
#include "window/console_windows.hpp"

namespace quit {

RunningState parse_running_state(const std::optional<std::string>& body) {
    RunningState state{{}, i18n::Lang::parse(std::nullopt)};
    if (!body) return state;
    auto json = nlohmann::json::parse(*body, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded() || !json.is_object()) return state;
    if (auto it = json.find("sessions"); it != json.end() && it->is_array())
        for (const auto& element : *it)
            if (element.is_string()) state.sessions.push_back(element.get<std::string>());
    if (auto it = json.find("lang"); it != json.end() && it->is_string())
        state.lang = i18n::Lang::parse(it->get_ref<const std::string&>());
    return state;
}

RunningState parse_running_state(const http::Reply& reply) {
    if (reply) return parse_running_state(std::optional<std::string>(*reply));
    RunningState state = parse_running_state(std::optional<std::string>());
    // A busy server is slowest when it is working hardest: that is no sign of no sessions.
    state.unknown = reply.error() == http::NoBody::NoAnswer;
    return state;
}

RunningState running_state(std::uint16_t port) {
    return parse_running_state(http::get(port, "/api/desktop/running"));
}

void Flow::on_quit_key(platform::App& app, const std::shared_ptr<Supervisor>& supervisor, std::string from) {
    if (!supervisor) return app.exit(0);
    // The close guard's decision: the quit flow while the console runs and the shell is not exiting yet.
    const Snapshot snapshot = supervisor->snapshot();
    if (snapshot.phase == Phase::Running && !snapshot.quitting)
        return request_quit(app, supervisor, std::move(from));
    // Already exiting: the exit under way is the answer.
    if (!snapshot.quitting) finish(app, supervisor);
}

void Flow::request_quit(platform::App& app, const std::shared_ptr<Supervisor>& supervisor, std::string from) {
    if (confirming_.exchange(true)) return;
    supervisor->spawn_worker("quit-question", [&app, flow = shared_from_this(), from = std::move(from)](
                                                  const std::shared_ptr<Supervisor>& self) {
        RunningState state = running_state(self->config.port);
        // Nothing to ask: the shell quits, and the flow stays confirming, so no second request starts.
        if (state.sessions.empty() && !state.unknown) return finish(app, self);
        // Without an answer the dialog speaks the shell's language; with one, the server's.
        if (state.unknown) state.lang = self->lang;
        static constexpr i18n::Texts kTitle = {"Quit Quor Mirel", "退出 Quor Mirel", "結束 Quor Mirel"};
        static constexpr i18n::Texts kQuit = {"Quit", "退出", "結束"};
        static constexpr i18n::Texts kCancel = {"Cancel", "取消", "取消"};
        platform::MessageDialog dialog;
        dialog.title = std::string(state.lang.pick(kTitle));
        dialog.message = state.unknown ? std::string(i18n::Lang::quit_unknown_message(state.lang))
                                       : i18n::Lang::quit_message(
                                             state.lang, static_cast<unsigned>(state.sessions.size()));
        dialog.confirm_label = std::string(state.lang.pick(kQuit));
        dialog.cancel_label = std::string(state.lang.pick(kCancel));
        dialog.warning = true;
        // Quitting ends the sessions; Cancel stays the default.
        dialog.destructive = true;
        dialog.parent = from;
        std::weak_ptr<Supervisor> weak = self;
        app.message_dialog(std::move(dialog), [&app, weak, flow](bool confirmed) {
            flow->confirming_ = false;
            if (!confirmed) return;
            if (auto again = weak.lock()) finish(app, again);
        });
    });
}

void Flow::on_exit_requested(platform::App& app, const std::shared_ptr<Supervisor>& supervisor,
                             platform::ExitRequest& request) {
    if (!supervisor) return;
    if (supervisor->snapshot().phase != Phase::Running) return;
    request.prevent();
    if (app.window("main")) request_quit(app, supervisor);
}

void finish(platform::App& app, const std::shared_ptr<Supervisor>& supervisor) {
    // From here on nothing starts and no later launch is taken: it waits for this process to end instead.
    supervisor->post(life::Leaving{});
    supervisor->spawn_worker("quit", [&app](const std::shared_ptr<Supervisor>& self) {
        // The pages go before their server: nothing they send may reach whoever takes the port next.
        window::close_console_windows_and_wait(app);
        self->shut_down();
        app.exit(0);
    });
}

}  // namespace quit
