#include "flows/commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "os/private_files.hpp"
#include "supervisor/supervisor.hpp"
#include "util/fill.hpp"
#include "window/console_windows.hpp"

namespace commands {
namespace {

util::Result<> open_log(platform::App& app) {
    auto supervisor = app.state<Supervisor>();
    if (!supervisor) {
        static constexpr i18n::Texts kNotReady = {"The supervisor is not ready yet", "监督器尚未初始化",
                                                  "監督器尚未初始化"};
        return util::fail(std::string(i18n::system_lang().pick(kNotReady)));
    }
    const auto path = supervisor->log_path();
    const i18n::Lang lang = supervisor->lang;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        auto created = os::open_private(path, O_WRONLY);
        if (!created) return util::fail(i18n::Lang::create_log_failed(lang, created.error()));
    }
    if (auto opened = window::open_with_desktop(app, "splash", path.string()); !opened) {
        static constexpr i18n::Texts kCannotOpen = {"Cannot open {}: {}", "打开 {} 失败：{}",
                                                    "開啟 {} 失敗：{}"};
        return util::fail(util::fill(lang.pick(kCannotOpen), path, opened.error()));
    }
    return {};
}

}  // namespace

util::Result<> desktop_action(platform::App& app, std::string_view action) {
    if (action == "retry") {
        if (auto supervisor = app.state<Supervisor>()) supervisor->restart();
        return {};
    }
    if (action == "open-log") return open_log(app);
    if (action == "quit") {
        auto quit_now = [&app](const std::shared_ptr<Supervisor>& supervisor) {
            if (supervisor) supervisor->shut_down();
            app.exit(0);
        };
        if (auto supervisor = app.state<Supervisor>()) {
            supervisor->spawn_worker(quit_now);
        } else {
            try {
                std::thread(quit_now, nullptr).detach();
            } catch (const std::system_error&) {
                std::abort();
            }
        }
        return {};
    }
    static constexpr i18n::Texts kUnknown = {"Unknown desktop action: {}", "未知桌面动作：{}",
                                             "未知的桌面動作：{}"};
    return util::fail(util::fill(i18n::system_lang().pick(kUnknown), action));
}

}  // namespace commands
