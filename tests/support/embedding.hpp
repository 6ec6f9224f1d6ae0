#pragma once
// A console page that embeds a frame of another site (the test's own server on another port), for the tests
// of what that frame can make the shell do: the site, its frame pages, and a fixture that starts the shell on
// a private desktop with the frame loaded.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "desktop.hpp"
#include "e2e.hpp"
#include "tcp_fixture.hpp"

namespace testing_support::e2e {

using namespace std::chrono_literals;

// Where the console page's corner box puts things in a 1280 x 840 main window (companion/README.md): the
// frame (400 x 300 at the top right), then the page's own buttons, 40 px each.
constexpr int kCornerX = 1280 - 200;
constexpr int kFrameY = 150;
constexpr int kPrintY = 300 + 20;
constexpr int kAskY = 340 + 20;
constexpr int kWriteY = 380 + 20;
constexpr int kPrintLaterY = 420 + 20;

// The other site: serves `/frame` with the page the test gives and answers everything else with 204,
// remembering every path and query it was asked for (the frame reports to it).
class ForeignSite {
  public:
    explicit ForeignSite(std::string frame_html)
        : html_(std::move(frame_html)), fixture_([this](TcpFixture::Connection& connection) {
              const auto head = connection.read_request();
              const auto start = head.find(' ');
              const auto end = head.find(' ', start + 1);
              const auto target =
                  start == std::string::npos ? std::string() : head.substr(start + 1, end - start - 1);
              {
                  std::lock_guard lock(mutex_);
                  seen_.push_back(target);
              }
              if (target.starts_with("/frame"))
                  connection.send(
                      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
                      "Content-Length: " +
                      std::to_string(html_.size()) + "\r\n\r\n" + html_);
              else
                  connection.send("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
          }) {}

    std::string frame_url() const { return "http://" + fixture_.addr() + "/frame"; }
    // Requests whose path and query start with `prefix`.
    std::vector<std::string> seen(const std::string& prefix) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& target : seen_)
            if (target.starts_with(prefix)) out.push_back(target);
        return out;
    }

  private:
    const std::string html_;
    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
    TcpFixture fixture_;
};

// A frame page: a button filling the frame that runs `on_click`, `on_load` once loaded, and `report(q)`,
// which tells the other site's server `/report?q`.
inline std::string frame_page(const std::string& on_load, const std::string& on_click) {
    return "<!DOCTYPE html><html><head><title>Another site</title></head><body style=\"margin:0\">"
           "<button id=\"b\" style=\"width:400px;height:300px\">another site</button><script>"
           "function report(q){fetch('/report?'+q,{cache:'no-store'}).catch(function(){});}"
           "var n=0;document.getElementById('b').addEventListener('click',function(){" +
           on_click + "});" + on_load + ";report('loaded');</script></body></html>";
}

// The shell with a console page that embeds `site`'s frame, its main window up and the frame loaded.
struct Embedded {
    Embedded(const PrivateDesktop& desktop, const ForeignSite& site, const TempDir& dir, EnvChanges env,
             ShellProcess::Options options)
        : record(dir / "record"),
          shell(desktop, with_frame(record, site, std::move(env), std::move(options))) {
        main = main_window(desktop, shell);
        loaded = main && eventually([&] { return !site.seen("/report?loaded").empty(); }, 15s);
    }
    static ShellProcess::Options with_frame(const std::filesystem::path& record, const ForeignSite& site,
                                            EnvChanges env, ShellProcess::Options options) {
        env["QUOR_COMPANION_FRAME_URL"] = site.frame_url();
        auto base = recorded(record, std::move(env));
        options.env = std::move(base.env);
        return options;
    }
    std::filesystem::path record;
    ShellProcess shell;
    std::optional<PrivateDesktop::Window> main;
    bool loaded = false;
};

// The shell's windows other than `main_id`.
inline std::vector<PrivateDesktop::Window> other_windows(const PrivateDesktop& desktop,
                                                         const ShellProcess& shell,
                                                         const std::string& main_id) {
    std::vector<PrivateDesktop::Window> out;
    for (auto& w : desktop.windows())
        if (w.pid == shell.pid() && w.id != main_id) out.push_back(std::move(w));
    return out;
}

inline std::size_t lines_matching(const std::string& text, const std::string& pattern) {
    const std::regex line(pattern);
    std::size_t count = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
        ++count;
    return count;
}

// The console page's own reports with this query.
inline std::size_t reports(const std::filesystem::path& record, const std::string& query) {
    std::size_t count = 0;
    for (const auto& entry : requests(record, "POST", "/api/console/report"))
        if (entry.value("query", "") == query) ++count;
    return count;
}

inline bool keeps_beating(const std::filesystem::path& record) {
    const auto before = heartbeats(record, "main").size();
    return eventually([&] { return heartbeats(record, "main").size() >= before + 2; }, 10s);
}

// Each test: a private desktop, and the shell whose console page embeds the test's own site.
class EmbeddedConsole : public ::testing::Test {
  protected:
    // Starts the shell (with `env` on top); succeeds once its main window is up and the frame has loaded.
    ::testing::AssertionResult embed(const ForeignSite& site, EnvChanges env = {},
                                     ShellProcess::Options options = {}) {
        embedded_.emplace(desktop, site, dir, std::move(env), std::move(options));
        if (!embedded_->main) return ::testing::AssertionFailure() << embedded_->shell.err();
        if (!embedded_->loaded)
            return ::testing::AssertionFailure() << "the console page's frame did not load";
        return ::testing::AssertionSuccess();
    }
    Embedded& console() { return *embedded_; }

    PrivateDesktop desktop;
    TempDir dir;

  private:
    std::optional<Embedded> embedded_;
};

}  // namespace testing_support::e2e
