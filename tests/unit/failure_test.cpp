// What the status page says about a failure, where a text names a number the shell also keeps elsewhere.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "settings/timings.hpp"
#include "supervisor/failure.hpp"
#include "util/fill.hpp"

namespace {

using i18n::Lang;

// The console page gets what is left of the startup budget, and a running server as long to answer again, so
// every timeout hint names that budget.
TEST(FailureText, TimeoutHintsNameTheStartupBudget) {
    const auto budget = std::chrono::duration_cast<std::chrono::seconds>(Timings{}.startup_budget).count();
    struct Case {
        FailureKind kind;
        Lang lang;
        std::string expected;
    };
    const Case cases[] = {
        {FailureKind::PageLoadTimeout, Lang::English,
         util::fill("quor-mirel was ready, but the main window did not finish loading within {} seconds. "
                    "Retry, or check the log.",
                    budget)},
        {FailureKind::PageLoadTimeout, Lang::SimplifiedChinese,
         util::fill("quor-mirel 已就绪，但主窗口在 {} 秒内没有加载完成。请重试，或查看日志。", budget)},
        {FailureKind::PageLoadTimeout, Lang::TraditionalChinese,
         util::fill("quor-mirel 已就緒，但主視窗在 {} 秒內沒有載入完成。請重試，或查看日誌。", budget)},
        {FailureKind::StartupTimeout, Lang::English,
         util::fill("{} seconds passed without a listening socket and health check; the end of the log is "
                    "below.",
                    budget)},
        {FailureKind::StartupTimeout, Lang::SimplifiedChinese,
         util::fill("等待 {} 秒仍未完成监听和健康检查，日志末尾见下方。", budget)},
        {FailureKind::StartupTimeout, Lang::TraditionalChinese,
         util::fill("等待 {} 秒仍未完成監聽和健康檢查，日誌末尾見下方。", budget)},
        {FailureKind::StoppedAnswering, Lang::English,
         util::fill(
             "quor-mirel was running but did not answer its health check for {} seconds and was stopped; "
             "the end of the log is below. Retry to start it again.",
             budget)},
        {FailureKind::StoppedAnswering, Lang::SimplifiedChinese,
         util::fill(
             "quor-mirel 原本在运行，但连续 {} 秒没有响应健康检查，已被停止；日志末尾见下方。请重试以重新启动。",
             budget)},
        {FailureKind::StoppedAnswering, Lang::TraditionalChinese,
         util::fill(
             "quor-mirel 原本在執行，但連續 {} 秒沒有回應健康檢查，已被停止；日誌末尾見下方。請重試以重新啟動。",
             budget)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FailureText::of(c.kind, c.lang).hint, c.expected)
            << "kind " << static_cast<int>(c.kind) << ", language " << c.lang.index();
}

}  // namespace
