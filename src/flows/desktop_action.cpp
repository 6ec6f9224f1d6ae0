/*
 * Turns a status page command into one of three actions on the shell and reports failures as text
 * the user can read. `handle` checks the command name and the JSON shape, then passes the action
 * string to `run`, which picks the branch. The supervisor may still be empty, and each branch
 * settles that case itself: a retry does nothing, opening the log fails, and quitting exits
 * directly.
 */
#include "flows/desktop_action.hpp"

#include "flows/quit.hpp"
#include "os/desktop_log.hpp"
#include "supervisor/server_log.hpp"
#include "supervisor/supervisor.hpp"
#include "util/fill.hpp"
#include "window/console_windows.hpp"

namespace desktop_action {
namespace {

util::Result<> open_log(platform::App& app, const std::shared_ptr<Supervisor>& supervisor) {
    if (!supervisor) {
        // Without a supervisor there is no `lang` to read, so the system language decides the
        // wording.
        static constexpr i18n::Texts kNotReady = {"The supervisor is not ready yet", "监督器尚未初始化",
                                                  "監督器尚未初始化"};
        return util::fail(std::string(i18n::system_lang().pick(kNotReady)));
    }
    const auto path = supervisor->log_path();
    const i18n::Lang lang = supervisor->lang;
    // The opener is handed the log only as a regular file of ours, created when missing.
    if (auto created = server_log::open_append(path, supervisor->config.data_dir); !created)
        return util::fail(i18n::Lang::create_log_failed(lang, created.error()));
    if (auto opened = window::open_with_desktop(app, "splash", path.string()); !opened) {
        // The failure goes two ways: into the desktop log here, and back to the caller in the
        // supervisor's language below.
        desktop::log(supervisor->config.data_dir,
                     util::fill("无法用 xdg-open 打开日志 {}：{}", path, opened.error()));
        static constexpr i18n::Texts kCannotOpen = {"Cannot open {}: {}", "打开 {} 失败：{}",
                                                    "開啟 {} 失敗：{}"};
        return util::fail(util::fill(lang.pick(kCannotOpen), path, opened.error()));
    }
    return {};
}

}  // namespace

std::optional<util::Result<>> handle(platform::App& app, const std::shared_ptr<Supervisor>& supervisor,
                                     std::string_view name, const nlohmann::json& args) {
    if (name != "desktop_action") return std::nullopt;
    const auto action = args.is_object() ? args.find("action") : args.end();
    // The order matters: `action` is dereferenced only once it is known to point at a member. `{}`
    // and `{"action": 5}` both end here.
    if (!args.is_object() || action == args.end() || !action->is_string())
        return util::fail(
            std::string("invalid args `action` for command `desktop_action`: expected a string"));
    // The temporary string outlives the call, so the view `run` takes stays valid throughout.
    return run(app, supervisor, action->get<std::string>());
}

util::Result<> run(platform::App& app, const std::shared_ptr<Supervisor>& supervisor,
                   std::string_view action) {
    if (action == "retry") {
        if (supervisor) supervisor->restart();
        return {};
    }
    if (action == "open-log") return open_log(app, supervisor);
    if (action == "quit") {
        // The quit flow's own end, without its question: the status page's Quit is the answer. Without a
        // supervisor there is nothing to stop; the exit reaches the loop after this command has returned.
        if (supervisor)
            quit::finish(app, supervisor);
        else
            app.exit(0);
        // Success means the quit has begun; `quit::finish` leaves closing the windows and stopping
        // the server to a worker thread.
        return {};
    }
    static constexpr i18n::Texts kUnknown = {"Unknown desktop action: {}", "未知桌面动作：{}",
                                             "未知的桌面動作：{}"};
    // Matching is exact, so "Retry" lands here and is quoted back.
    return util::fail(util::fill(i18n::system_lang().pick(kUnknown), action));
}

}  // namespace desktop_action
