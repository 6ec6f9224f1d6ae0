// When the desktop is told of a failure, and what it is told: one notification per trouble the user is not
// looking at, taken back once the server runs again.
#include "window/failure_notice.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using window::FailureNotice;
using Act = FailureNotice::Act;

namespace {

// The two failures differ just in whether a window of the shell is active. Starting is neither
// trouble nor running, which keeps it apart from the recovery that withdraws a notification.
enum class Now { FailedAway, FailedActive, Starting, Running, Activated };

// A scripted sequence for one notifier: acts[i] is the answer expected to steps[i], given all the
// steps before it.
struct Case {
    const char* name;
    std::vector<Now> steps;
    std::vector<Act> acts;  // one per step; an activation acts on nothing
};

// Turns a scripted step into the matching call on the notifier. The notifier carries its state
// from step to step, so the order of calls matters.
Act step(FailureNotice& notice, Now now) {
    switch (now) {
        case Now::FailedAway:
            return notice.on_status({.trouble = true, .running = false, .shell_active = false});
        case Now::FailedActive:
            return notice.on_status({.trouble = true, .running = false, .shell_active = true});
        case Now::Starting:
            return notice.on_status({.trouble = false, .running = false, .shell_active = false});
        case Now::Running:
            return notice.on_status({.trouble = false, .running = true, .shell_active = false});
        case Now::Activated:
            // Activation gives no act to compare, so Nothing stands in to keep steps and acts
            // aligned. Its effect shows in later steps: Running then withdraws nothing.
            notice.on_activated();
            return Act::Nothing;
    }
    // Reached just for a value outside the enumerators; without it control would run off the end
    // of a function that must return a value.
    return Act::Nothing;
}

}  // namespace

TEST(FailureNotice, OneNotificationPerTroubleTheUserIsNotLookingAtWithdrawnWhenTheServerRuns) {
    using enum Now;
    // A failure seen with the shell active is not marked as told. In FailedActive, Starting,
    // FailedAway the last step therefore shows the notification, whereas in FailedAway, Starting,
    // FailedAway it stays silent because the first step already did.
    const Case cases[] = {
        {"a_failure_while_away_then_running", {FailedAway, Running}, {Act::Show, Act::Withdraw}},
        // The countdown's later restarts, the failure they end in, and starts in between say nothing more.
        {"restarts_and_their_end_are_one_trouble",
         {FailedAway, Starting, FailedAway, Starting, FailedAway, Running},
         {Act::Show, Act::Nothing, Act::Nothing, Act::Nothing, Act::Nothing, Act::Withdraw}},
        {"nothing_while_a_window_of_the_shell_is_active",
         {FailedActive, Running},
         {Act::Nothing, Act::Nothing}},
        {"the_user_leaves_before_the_next_restart",
         {FailedActive, Starting, FailedAway},
         {Act::Nothing, Act::Nothing, Act::Show}},
        {"after_running_a_new_failure_is_news",
         {FailedAway, Running, FailedAway},
         {Act::Show, Act::Withdraw, Act::Show}},
        // Activated, the notification is gone: nothing to take back, and the next failure is told again.
        {"activated_then_failing_again",
         {FailedAway, Activated, Starting, FailedAway, Running},
         {Act::Show, Act::Nothing, Act::Nothing, Act::Show, Act::Withdraw}},
        {"activated_then_running", {FailedAway, Activated, Running}, {Act::Show, Act::Nothing, Act::Nothing}},
        {"running_without_a_notification", {Starting, Running}, {Act::Nothing, Act::Nothing}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The loop indexes both vectors with one counter, so unequal lengths would read past the
        // end of acts.
        ASSERT_EQ(c.steps.size(), c.acts.size());
        // A new notifier for each case, so a notification still showing at the end of one cannot
        // affect the next.
        FailureNotice notice;
        for (std::size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(step(notice, c.steps[i]), c.acts[i]) << "step " << i;
    }
}

TEST(FailureNotice, SaysTheFailuresTitleAndHintOrHowTheServerEndedInTheUsersLanguage) {
    struct Text {
        const char* name;
        StatusView view;
        i18n::Lang lang;
        platform::Notice expected;
    };
    // The summary is the view's first text. The body is the second when there is one, and the
    // third is then ignored, as in "failure". Otherwise the body is the third up to its blank
    // line, so "countdown" keeps the exit status and drops the log path. With neither, the body is
    // empty.
    const Text cases[] = {
        {"failure",
         {"Port already in use", "Close it and retry.", "Cannot listen.\n\n—— end of log ——", "/l.log", true},
         i18n::Lang::English,
         {"Port already in use", "Close it and retry.", "Show"}},
        {"countdown",
         {"异常退出，1 秒后重启", std::nullopt, "进程以状态 3 退出\n\n日志：/l.log", std::nullopt, false},
         i18n::Lang::SimplifiedChinese,
         {"异常退出，1 秒后重启", "进程以状态 3 退出", "显示"}},
        {"neither",
         {"Quor Mirel 已停止", std::nullopt, std::nullopt, std::nullopt, true},
         i18n::Lang::TraditionalChinese,
         {"Quor Mirel 已停止", "", "顯示"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The wording depends on the view and the language alone; no notifier is involved.
        const auto notice = window::notice_for(c.view, c.lang);
        EXPECT_EQ(notice.summary, c.expected.summary);
        EXPECT_EQ(notice.body, c.expected.body);
        // The button's label follows the language and is present even when the body is empty.
        EXPECT_EQ(notice.action_label, c.expected.action_label);
    }
}
