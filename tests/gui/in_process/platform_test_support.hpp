#pragma once
// Shared pieces of the GTK platform tests: one run of the real application around a test body, a small HTTP
// server for pages of an ordinary web origin, and windows that are waited for until their page has loaded.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gtk_probe.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "process.hpp"
#include "run_event_text.hpp"
#include "tcp_fixture.hpp"
#include "temp_dir.hpp"

namespace gui_test {

using namespace std::chrono_literals;
namespace probe = testing_support::gtk_probe;

// One run of the application: the body runs on the loop thread as the setup callback; the loop then ends with
// status 0 unless the body ended it already. Run events are recorded as "ready", "exit-requested",
// "exit-requested 3", "exiting".
class Session {
  public:
    Session() { ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1); }

    util::Result<int> run(std::function<void(platform::App&)> body) {
        platform::gtk::RunCallbacks callbacks;
        callbacks.commands = [this](platform::App& app, std::string_view name, const nlohmann::json& args) {
            std::lock_guard lock(mutex_);
            calls_.push_back(std::string(name) + " " + args.dump());
            return commands ? commands(app, name, args) : std::nullopt;
        };
        callbacks.setup = [this, body = std::move(body)](platform::App& app) {
            // A hung test ends its own loop rather than waiting for the harness.
            app_ = &app;
            guard_ = g_timeout_add_seconds(
                90,
                [](gpointer data) {
                    auto* self = static_cast<Session*>(data);
                    self->guard_ = 0;
                    self->app_->exit(124);
                    return G_SOURCE_REMOVE;
                },
                this);
            body(app);
            app.exit(0);
        };
        callbacks.run_event = [this](platform::App&, platform::RunEventKind kind,
                                     platform::ExitRequest* request) {
            {
                std::lock_guard lock(mutex_);
                events_.push_back(testing_support::run_event_text(kind, request));
            }
            if (kind == platform::RunEventKind::Exiting && guard_) g_source_remove(std::exchange(guard_, 0));
            if (request && on_exit_request) on_exit_request(*request);
        };
        return platform::gtk::run(std::move(callbacks));
    }

    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Every command that reached the host, as "name {json args}".
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    const testing_support::TempDir& data() const { return data_; }

    platform::CommandHandler commands;
    std::function<void(platform::ExitRequest&)> on_exit_request;

  private:
    testing_support::TempDir data_;
    guint guard_ = 0;
    platform::App* app_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<std::string> calls_;
};

// Serves fixed pages on 127.0.0.1 at a port the system picks; a page "redirect:URL" answers 302 to URL. Every
// path asked for is kept.
class PageServer {
  public:
    explicit PageServer(std::map<std::string, std::string> pages)
        : pages_(std::move(pages)),
          server_([this](testing_support::TcpFixture::Connection& connection) { answer(connection); }) {}
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
    std::vector<std::string> paths() const {
        std::lock_guard lock(mutex_);
        return paths_;
    }
    std::string url(const std::string& path) const { return origin() + path; }

  private:
    void answer(testing_support::TcpFixture::Connection& connection) {
        const std::string request = connection.read_request();
        if (request.find("\r\n\r\n") == std::string::npos) return;
        const auto start = request.find(' ') + 1;
        auto path = request.substr(start, request.find(' ', start) - start);
        path = path.substr(0, path.find('?'));
        {
            std::lock_guard lock(mutex_);
            paths_.push_back(path);
        }
        const auto page = pages_.find(path);
        std::string body = page == pages_.end() ? "not found" : page->second;
        std::string head = page == pages_.end() ? "404 Not Found" : "200 OK";
        if (body.starts_with("redirect:")) {
            head = "302 Found\r\nLocation: " + body.substr(9);
            body.clear();
        }
        connection.send(
            "HTTP/1.1 " + head +
            "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    }

    std::map<std::string, std::string> pages_;
    mutable std::mutex mutex_;
    std::vector<std::string> paths_;
    testing_support::TcpFixture server_;  // last: it serves from its constructor on
};

// Counts the page loads of one window.
struct Loads {
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
};

inline platform::WindowOptions window_options(std::string label, platform::Content content) {
    platform::WindowOptions options;
    options.label = std::move(label);
    options.content = std::move(content);
    options.title = "Quor Mirel";
    options.inner_size = {640, 480};
    return options;
}

// Loop thread. Creates the window with a load counter and waits until its first page has finished loading.
inline std::shared_ptr<platform::Window> open_loaded(
    platform::App& app, platform::WindowOptions options,
    std::shared_ptr<Loads> loads = std::make_shared<Loads>()) {
    auto previous = std::move(options.on_page_load);
    options.on_page_load = [loads, previous](platform::PageLoad event) {
        ++(event == platform::PageLoad::Started ? loads->started : loads->finished);
        if (previous) previous(event);
    };
    auto created = app.create_window(std::move(options));
    if (!created) {
        ADD_FAILURE() << "window refused: " << created.error();
        return nullptr;
    }
    EXPECT_TRUE(probe::pump_until([&] { return loads->finished > 0; })) << "the page did not finish loading";
    return *created;
}

// Loop thread. The page's answer to `body`, parsed; a failure of the evaluation fails the test.
inline nlohmann::json page_value(platform::Window& window, const std::string& body) {
    auto answer = probe::eval_json(window, body);
    if (!answer) {
        ADD_FAILURE() << "evaluation failed: " << answer.error();
        return nullptr;
    }
    return nlohmann::json::parse(*answer, nullptr, false);
}

}  // namespace gui_test
