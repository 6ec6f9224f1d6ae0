// The scripts pushed into the status page and the fatal window, against the recording fake desktop.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "fake_app.hpp"
#include "window/fatal.hpp"
#include "window/splash.hpp"
#include "window/status_page.hpp"

namespace {

using i18n::Lang;

platform::WindowOptions labelled(std::string label) {
    platform::WindowOptions options;
    options.label = std::move(label);
    return options;
}

// The name becomes part of the test's name through the generator at the end of the list, so it has
// to be unique and made of letters and digits.
struct ScriptCase {
    const char* name;
    StatusView view;
    Lang lang;
    std::string expected;
};

// A std::string, not a plain literal, so that the cases can join the status call to it with +.
const std::string kEnglishStrings =
    R"(window.quormirelSetStrings && window.quormirelSetStrings({retry:"Retry",openLog:"Open log",quit:"Quit",logPrefix:"Log: ",lang:"en"});)";

class StatusScript : public testing::TestWithParam<ScriptCase> {};

// The whole script is compared, so spacing, the order of the arguments and the null for an absent
// field are all pinned.
TEST_P(StatusScript, IsTheTemplateFilledWithJsonLiterals) {
    const auto& c = GetParam();
    EXPECT_EQ(window::status_script(c.view, c.lang), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusScript,
    testing::Values(
        ScriptCase{
            "StartingWithNothingOptional",
            {"Starting…", std::nullopt, std::nullopt, std::nullopt, false},
            Lang::English,
            kEnglishStrings +
                R"(window.quormirelSetStatus && window.quormirelSetStatus("Starting…", null, null, false, null, true);)"},
        ScriptCase{
            "FailedWithEveryField",
            {"Server exited", "line one\nsays \"hi\" \\ there", "tail\tend\x01", "/d/quor-mirel.log", true},
            Lang::English,
            kEnglishStrings +
                R"(window.quormirelSetStatus && window.quormirelSetStatus("Server exited", "line one\nsays \"hi\" \\ there", "tail\tend\u0001", true, "/d/quor-mirel.log", true);)"},
        ScriptCase{
            "MarkupAndHolesStayText",
            {"<b>{}</b>", "</script>", std::nullopt, std::nullopt, false},
            Lang::English,
            kEnglishStrings +
                R"(window.quormirelSetStatus && window.quormirelSetStatus("<b>{}</b>", "</script>", null, false, null, true);)"},
        ScriptCase{
            "SimplifiedChineseTexts",
            {"正在启动…", std::nullopt, std::nullopt, "/日志/quor-mirel.log", false},
            Lang::SimplifiedChinese,
            R"(window.quormirelSetStrings && window.quormirelSetStrings({retry:"重试",openLog:"打开日志",quit:"退出",logPrefix:"日志：",lang:"zh-Hans"});)"
            R"(window.quormirelSetStatus && window.quormirelSetStatus("正在启动…", null, null, false, "/日志/quor-mirel.log", true);)"},
        ScriptCase{
            "TraditionalChineseTexts",
            {"x", std::nullopt, std::nullopt, std::nullopt, true},
            Lang::TraditionalChinese,
            R"(window.quormirelSetStrings && window.quormirelSetStrings({retry:"重試",openLog:"開啟日誌",quit:"結束",logPrefix:"日誌：",lang:"zh-Hant"});)"
            R"(window.quormirelSetStatus && window.quormirelSetStatus("x", null, null, true, null, true);)"},
        ScriptCase{
            "FailedWithoutRetry",
            {"Startup failed", std::nullopt, "no data folder", std::nullopt, true, false},
            Lang::English,
            kEnglishStrings +
                R"(window.quormirelSetStatus && window.quormirelSetStatus("Startup failed", null, "no data folder", true, null, false);)"},
        ScriptCase{
            "BytesThatAreNotUtf8CostOneCharacterEach",
            {"Server exited", std::nullopt, "tail \xff end", "/d\xfe/quor-mirel.log", true},
            Lang::English,
            kEnglishStrings +
                "window.quormirelSetStatus && window.quormirelSetStatus(\"Server exited\", null, \"tail \uFFFD end\", true, \"/d\uFFFD/quor-mirel.log\", true);"}),
    [](const auto& test) { return std::string(test.param.name); });

// The status window grows with the desktop's text scale, never beyond the smallest work area and never below
// its default size.
TEST(StatusWindowSize, GrowsWithTheTextWithinTheWorkArea) {
    struct Case {
        double scale;
        std::vector<platform::Rect> areas;
        platform::Size expected;
    };
    const std::vector<platform::Rect> full_hd{{0, 0, 1920, 1080}};
    // The default size is 520 x 380, so 1.25 gives 650 x 475. Width and height are bounded
    // separately: with the two screens the height of 760 is cut to 728, while the width of 1040
    // fits into 1366. The lower limit comes last: 3.0 on a 400 x 300 area is cut to that area and
    // then raised to 520 x 380. Without areas there is no upper bound.
    const Case cases[] = {
        {1.0, full_hd, {520, 380}},
        {0.8, full_hd, {520, 380}},
        {1.25, full_hd, {650, 475}},
        {2.0, full_hd, {1040, 760}},
        {2.0, {}, {1040, 760}},
        // A laptop beside a large screen: the smaller one bounds it; a tiny one never shrinks it below 520 x
        // 380.
        {2.0, {{0, 0, 2560, 1440}, {2560, 0, 1366, 728}}, {1040, 728}},
        {3.0, {{0, 0, 400, 300}}, {520, 380}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << ", " << c.areas.size() << " areas");
        EXPECT_EQ(window::status_window_size(c.scale, c.areas), c.expected);
    }
}

TEST(InjectStatus, EvaluatesTheScriptInTheWindow) {
    testing_support::FakeApp app;
    auto created = app.create_window(labelled("splash"));
    ASSERT_TRUE(created);
    const StatusView view{"Starting…", std::nullopt, std::nullopt, std::nullopt, false};
    // The first star opens the result, the second follows the pointer to the window.
    window::inject_status(**created, view, Lang::English);
    EXPECT_EQ(app.fake("splash")->scripts(), std::vector{window::status_script(view, Lang::English)});
}

TEST(ShowFatal, OpensTheStatusPageWithTheFailedStatusAndRepeatsItOnEveryLoad) {
    testing_support::FakeApp app;
    window::show_fatal(app, Lang::TraditionalChinese, "first line\nsecond line");

    auto fatal = app.fake("splash");
    ASSERT_TRUE(fatal);
    const auto& options = fatal->options();
    ASSERT_TRUE(std::holds_alternative<platform::AppAsset>(options.content));
    EXPECT_EQ(std::get<platform::AppAsset>(options.content).path, "/index.html");
    EXPECT_EQ(options.title, "Quor Mirel");
    EXPECT_EQ(options.inner_size, (platform::Size{520, 380}));
    EXPECT_FALSE(options.resizable);
    EXPECT_TRUE(options.visible);
    // The size is set before centring, since a later change of size would move the window off
    // centre.
    EXPECT_EQ(fatal->calls(), (std::vector<std::string>{"set_size 520x380", "center", "eval"}));

    const auto expected = window::status_script(
        {"啟動失敗", std::nullopt, "first line\nsecond line", std::nullopt, true, false},
        Lang::TraditionalChinese);
    // The expected script comes from status_script itself, so these checks pin its arguments and
    // labels against fixed text; otherwise a mistake there would agree with itself.
    EXPECT_NE(expected.find(R"("啟動失敗", null, "first line\nsecond line", true, null, false)"),
              std::string::npos);
    EXPECT_NE(expected.find(R"(retry:"重試")"), std::string::npos);
    EXPECT_NE(expected.find(R"(quit:"結束")"), std::string::npos);

    // One script comes from opening the window and one from each load event. A script that runs
    // before the page has defined its functions does nothing, because each call is guarded by
    // "window.x &&", so the repeat is what makes the status appear.
    fatal->page_load(platform::PageLoad::Started);
    fatal->page_load(platform::PageLoad::Finished);
    EXPECT_EQ(fatal->scripts(), (std::vector<std::string>{expected, expected, expected}));
}

TEST(ShowFatal, ShowsNothingWhenTheWindowIsRefused) {
    testing_support::FakeApp app;
    // The label is already taken, so the fatal window cannot be opened, and the window that holds
    // the label must not be given the fatal script either.
    auto splash = app.create_window(labelled("splash"));
    ASSERT_TRUE(splash);
    window::show_fatal(app, Lang::English, "boom");
    EXPECT_EQ(app.created().size(), 1u);
    EXPECT_TRUE(app.fake("splash")->scripts().empty());

    testing_support::FakeApp refusing;
    refusing.refuse_windows(true);
    window::show_fatal(refusing, Lang::English, "boom");
    EXPECT_TRUE(refusing.created().empty());
}

}  // namespace
