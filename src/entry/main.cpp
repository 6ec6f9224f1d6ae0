// Process entry: the environment, the signal handlers, the single instance, the server's start, then the
// event loop with setup.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "entry/command_line.hpp"
#include "entry/launch_target.hpp"
#include "entry/session.hpp"
#include "os/password.hpp"
#include "platform/app.hpp"
#include "platform/dbus/single_instance.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/notifications.hpp"
#include "platform/launch_token.hpp"
#include "platform/login/autostart.hpp"
#include "platform/manifest.hpp"
#include "supervisor/signals.hpp"
#include "supervisor/supervisor.hpp"

namespace {

// The application's manifest as the running program holds it: who it is, what it embeds and which command
// each of its permissions speaks for.
struct ManifestContext {
    std::string identifier;
    std::string version;
    std::vector<std::string> assets;
    std::vector<std::pair<std::string, std::string>> permissions;  // permission, command
};

ManifestContext materialise_manifest() {
    ManifestContext context{std::string(manifest::kIdentifier),
                            std::string(manifest::kVersion),
                            {std::string(manifest::kStatusPage)},
                            {{std::string(manifest::kAllowDesktopAction), "desktop_action"},
                             {std::string(manifest::kDenyDesktopAction), "desktop_action"}}};
    return context;
}

// The manifest is built once on a thread with a large stack and waited for; nothing else runs meanwhile.
ManifestContext materialise_on_large_stack() {
    struct Job {
        std::optional<ManifestContext> context;
        std::string error;
    } job;
    auto body = [](void* data) -> void* {
        auto* j = static_cast<Job*>(data);
        try {
            j->context = materialise_manifest();
        } catch (const std::exception& e) {
            j->error = e.what();
        } catch (...) {
            j->error = "unknown error";
        }
        return nullptr;
    };
    pthread_attr_t attr;
    pthread_t thread;
    if (::pthread_attr_init(&attr) != 0 || ::pthread_attr_setstacksize(&attr, 8u << 20) != 0 ||
        ::pthread_create(&thread, &attr, body, &job) != 0) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::abort();
    }
    ::pthread_attr_destroy(&attr);
    ::pthread_join(thread, nullptr);
    if (!job.context) {
        std::fprintf(stderr, "生成的应用上下文在创建时失败：%s\n", job.error.c_str());
        std::exit(101);
    }
    return std::move(*job.context);
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before anything else: no display, bus, instance or server is needed for these.
    {
        const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        if (auto answer = command_line::answer_for(args)) {
            std::fputs(command_line::text(*answer).c_str(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }
    // Before any library or thread could copy it: from here on only the server is given the password.
    const std::optional<std::string> password = password::take_from_environment();
    // Also before the server starts: the token stands for this launch alone, and the first window uses it.
    platform::LaunchToken launch_token = platform::take_launch_token();

    // Before any window-system or web-view library reads it; a value the user set, even empty, stays.
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);

    install_signal_handlers();

    // Later launches come in here from the claim on; the session takes it over, with the single instance.
    auto launches = std::make_unique<entry::LaunchTarget>();
    {
        std::vector<std::string> args(argv, argv + argc);
        std::error_code ec;
        const std::string cwd = std::filesystem::current_path(ec).string();
        auto address = platform::dbus::session_bus_address();
        auto claimed =
            address
                ? platform::dbus::claim(*address, manifest::kIdentifier, args, cwd, launch_token,
                                        platform::dbus::TakeSecondLaunch(
                                            [target = launches.get()](std::vector<std::string>, std::string,
                                                                      platform::LaunchToken token) {
                                                return target->second_launch(std::move(token));
                                            }))
                : util::Result<platform::dbus::Claim>(platform::dbus::Unavailable{address.error()});
        if (!claimed) {
            std::fprintf(stderr, "无法把启动请求交给正在运行的实例：%s\n", claimed.error().c_str());
            return 1;
        }
        if (std::holds_alternative<platform::dbus::HandedOver>(*claimed)) return 0;
        if (auto* none = std::get_if<platform::dbus::Unavailable>(&*claimed))
            std::fprintf(stderr, "无法连接会话总线，单实例检查已关闭：%s\n", none->reason.c_str());
        if (auto* primary = std::get_if<platform::dbus::Primary>(&*claimed))
            launches->keep(std::shared_ptr<void>(std::move(primary->instance)));
    }
    platform::login::Autostart login_items;
    // The server starts before the window system comes up, so it is ready by the time the windows are; what
    // it comes to meanwhile, a failure too, is shown once the loop runs.
    const i18n::Lang lang = i18n::system_lang();
    entry::Session session(
        lang,
        prepare_session(Places{platform::gtk::data_dir(), platform::gtk::resource_dir()}, login_items, lang),
        password, Timings{}, std::move(launches));
    session.begin();

    platform::gtk::RunCallbacks callbacks;
    callbacks.commands = [&session](platform::App& app, std::string_view name, const nlohmann::json& args) {
        return session.command(app, name, args);
    };
    callbacks.launch_token = std::move(launch_token);
    // The server and its group go with a lost display, as on a second termination signal.
    callbacks.display_lost = kill_server_groups;
    callbacks.setup = [&session](platform::App& app) {
        session.show(app, platform::gtk::desktop_notifications());
    };
    callbacks.run_event = [&session](platform::App& app, platform::RunEventKind kind,
                                     platform::ExitRequest* request) {
        session.run_event(app, kind, request);
    };

    const ManifestContext context = materialise_on_large_stack();

    auto status = platform::gtk::run(std::move(callbacks));
    session.end();
    if (!status) {
        std::fprintf(stderr, "构建应用失败：%s\n", status.error().c_str());
        return 1;
    }
    return *status;
}
