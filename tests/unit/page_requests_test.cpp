// What a console page may make the shell do on the desktop: only after the user's gesture, a few links per
// span and a few windows per gesture, with one desktop.log line per burst of refusals.
#include "window/page_requests.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using window::PageRequests;

namespace {

const PageRequests::Clock::time_point kStart{};

struct Step {
    std::chrono::milliseconds at;
    platform::UserGesture gesture;
    bool allowed;
    const char* line;  // the desktop.log line, or nullptr
};

}  // namespace

TEST(PageRequests, HandsOffOnlyGesturesAndAtMostThreeInTenSecondsWithOneLinePerBurst) {
    const std::string url = "https://example.org/x";
    const std::vector<Step> steps = {
        {0ms, std::nullopt, false, "未经用户操作的链接没有交给桌面：https://example.org"},
        {50ms, std::nullopt, false, nullptr},  // the same burst
        {100ms, 1, true, nullptr},
        {200ms, 1, true, nullptr},
        {300ms, 2, true, nullptr},
        {400ms, 3, false, "10 秒内已有 3 个链接交给桌面，其余忽略：https://example.org"},
        {500ms, 3, false, nullptr},
        {9'000ms, std::nullopt, false,
         nullptr},                     // still the same burst: the last refusal was within the span
        {10'100ms, 4, true, nullptr},  // the first hand-off has left the span
        // A hand-off ends a burst: the next refusal starts another.
        {10'150ms, 4, false, "10 秒内已有 3 个链接交给桌面，其余忽略：https://example.org"},
        {30'000ms, std::nullopt, false, "未经用户操作的链接没有交给桌面：https://example.org"},
    };
    PageRequests requests;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at.count());
        const auto answer = requests.hand_off(url, step.gesture, kStart + step.at);
        EXPECT_EQ(answer.allowed, step.allowed);
        EXPECT_EQ(answer.log_line, step.line ? std::optional<std::string>(step.line) : std::nullopt);
    }
}

TEST(PageRequests, OpensThreeWindowsPerGestureAndNoneBeyondTwentyOpen) {
    const std::string url = "http://127.0.0.1:30151/?popup=1";
    PageRequests requests;
    const auto at = kStart;
    EXPECT_EQ(requests.open_window(url, std::nullopt, 0, at).log_line,
              "未经用户操作的窗口没有打开：http://127.0.0.1:30151");
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(requests.open_window(url, 7, i, at).allowed) << i;
    const auto fourth = requests.open_window(url, 7, 3, at + 1s);
    EXPECT_FALSE(fourth.allowed);
    EXPECT_EQ(fourth.log_line, "一次操作已打开 3 个窗口，其余拒绝：http://127.0.0.1:30151");
    EXPECT_FALSE(requests.open_window(url, 7, 3, at + 1s).log_line);
    // The next gesture opens again, until twenty are open; an opened window ends a burst of refusals.
    EXPECT_TRUE(requests.open_window(url, 8, 19, at + 2s).allowed);
    const auto full = requests.open_window(url, 8, 20, at + 3s);
    EXPECT_FALSE(full.allowed);
    EXPECT_EQ(full.log_line, "页面打开的窗口已有 20 个，其余拒绝：http://127.0.0.1:30151");
    EXPECT_EQ(requests.open_window(url, 8, 20, at + 4s).log_line, std::nullopt) << "the same burst";
    const auto later = requests.open_window(url, 9, 20, at + 20s);
    EXPECT_FALSE(later.allowed);
    EXPECT_EQ(later.log_line, "页面打开的窗口已有 20 个，其余拒绝：http://127.0.0.1:30151");
}

// A frame chooses the whole URL: a path, query or fragment of its making (a shell command, a token) never
// reaches the file, nor a user name.
TEST(PageRequests, RefusedUrlsAreLoggedByTheirOriginAlone) {
    const struct {
        std::string url;
        std::string shown;
    } cases[] = {
        {"http://127.0.0.1:30151/flood?n=1;echo owned >>~/.bashrc#x", "http://127.0.0.1:30151"},
        {"https://user:secret@Example.ORG:443/a?token=abc", "https://example.org"},
        {"http://example.org:8080", "http://example.org:8080"},
        {"http://[::1]:80/x", "http://[::1]"},
        {"mailto:someone@example.org?subject=private", "mailto:"},
        {"https://" + std::string(400, 'h') + "/" + std::string(5000, 'x'),
         "https://" + std::string(292, 'h') + "…"},
    };
    for (const auto& c : cases) {
        PageRequests requests;
        EXPECT_EQ(requests.hand_off(c.url, std::nullopt, kStart).log_line,
                  "未经用户操作的链接没有交给桌面：" + c.shown)
            << c.url;
        EXPECT_EQ(requests.open_window(c.url, std::nullopt, 0, kStart).log_line,
                  "未经用户操作的窗口没有打开：" + c.shown)
            << c.url;
    }
}
