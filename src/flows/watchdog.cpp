#include "flows/watchdog.hpp"

#include <cstdio>
#include <thread>

#include <nlohmann/json.hpp>

#include "http/client.hpp"
#include "os/desktop_log.hpp"
#include "os/thread.hpp"
#include "supervisor/supervisor.hpp"
#include "util/fill.hpp"

namespace watchdog {

std::optional<std::uint64_t> parse_age(const std::optional<std::string>& body) {
    if (!body) return std::nullopt;
    auto json = nlohmann::json::parse(*body, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    auto it = json.find("ageMs");
    if (it == json.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

Watchdog::Watchdog(platform::App& app, std::shared_ptr<Supervisor> supervisor, std::uint16_t port,
                   std::filesystem::path data_dir, Timings timings)
    : app_(app),
      supervisor_(std::move(supervisor)),
      port_(port),
      data_dir_(std::move(data_dir)),
      timings_(timings) {}

bool Watchdog::sleep(std::chrono::milliseconds duration, std::stop_token stop) {
    std::unique_lock lock(sleep_mutex_);
    // Nothing is waited for but the time, and the stop that ends the wait early.
    stopped_.wait_until(lock, stop, Clock::now() + duration, [] { return false; });
    return !stop.stop_requested();
}

void Watchdog::cycle(std::stop_token stop) {
    if (!sleep(timings_.watchdog_cycle, stop)) return;
    auto main = app_.window("main");
    if (!main) {
        while (!(main = app_.window("main")))
            if (!sleep(timings_.watchdog_cycle, stop)) return;
        focused_since_.reset();
    }
    auto visible = main->is_visible();
    if (!visible || !*visible) return focused_since_.reset();
    if (auto minimized = main->is_minimized(); minimized && *minimized) return focused_since_.reset();
    auto focused = main->is_focused();
    if (!focused || !*focused) return focused_since_.reset();
    main.reset();

    auto now = Clock::now();
    if (!focused_since_) focused_since_ = now;
    if (now - *focused_since_ < timings_.watchdog_focus) return;
    auto hold_off = count_ >= 3 ? timings_.watchdog_long_hold_off : timings_.watchdog_hold_off;
    if (last_rebuild_ && now - *last_rebuild_ < hold_off) return;

    // No answer says nothing about the page: a busy or hung server is the health check's business. Only an
    // answer counts, with an age over the limit or none at all (no beat ever seen).
    auto reply = http::get(port_, "/api/desktop/alive?client=main");
    if (!reply) return;
    auto age = parse_age(*reply);
    if (age && *age <= static_cast<std::uint64_t>(timings_.watchdog_healthy_age.count())) {
        if (count_ != 0)
            desktop::log(data_dir_, util::fill("渲染器心跳恢复（age={}ms），看门狗计数清零", *age));
        count_ = 0;
        return;
    }
    ++count_;
    std::string reason = age ? util::fill("{}ms 未收到心跳", *age) : std::string("从未收到心跳");
    rebuild(reason, stop);
}

void Watchdog::rebuild(const std::string& reason, std::stop_token stop) {
    desktop::log(data_dir_, util::fill("渲染器无响应：{}，重建主窗口（连续第 {} 次）", reason, count_));
    last_rebuild_ = Clock::now();
    platform::App& app = app_;
    auto destroyed = app.dispatch([&app] {
        // A hung page's web process would outlive its view: end it through WebKit first.
        if (auto main = app.window("main")) {
            (void)main->terminate_web_process();
            (void)main->destroy();
        }
    });
    if (!destroyed) {
        std::fprintf(stderr, "看门狗无法销毁主窗口：%s\n", destroyed.error().c_str());
    } else {
        // A session that ends meanwhile reopens nothing.
        if (!sleep(timings_.watchdog_reopen_pause, stop)) return;
        auto supervisor = supervisor_;
        auto reopened = app.dispatch([&app, supervisor] {
            if (!app.window("main")) supervisor->open_console();
        });
        if (!reopened) std::fprintf(stderr, "看门狗无法重开主窗口：%s\n", reopened.error().c_str());
    }
    focused_since_.reset();
}

Thread::Thread(std::unique_ptr<Watchdog> dog)
    : dog_(std::move(dog)), thread_(os::start_jthread([this](std::stop_token stop) {
          while (!stop.stop_requested())
              dog_->cycle(stop);
      })) {}

// The jthread asks for the stop, which wakes whatever wait the watchdog is in, and joins.
Thread::~Thread() = default;

}  // namespace watchdog
