// The status page in a real web view: what the host pushes shows up in the DOM unchanged, and the page
// reaches the host only through the command bridge.
#include <gtk/gtk.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "platform/gtk/web_window.hpp"
#include "platform_test_support.hpp"
#include "supervisor/failure.hpp"
#include "window/fatal.hpp"
#include "window/splash.hpp"
#include "window/status_page.hpp"

namespace {

using namespace gui_test;
using i18n::Lang;

// The page's visible state, read back from the DOM.
constexpr const char* kReadPage = R"js(
var q = function (id) { return document.getElementById(id); };
var part = function (id) {
  var el = q(id);
  return {text: el.textContent, shown: getComputedStyle(el).display !== "none", children: el.children.length};
};
return {
  status: part("status"), error: q("status").classList.contains("error"),
  hint: part("hint"), hintRendered: q("hint").innerText, detail: part("detail"), logPath: part("logPath"),
  retry: part("retry"), openLog: part("openLog"), quit: part("quit")
};
)js";

// Catches a rejection inside the page and turns it into an ordinary value, so a test can compare
// both outcomes as JSON: {"resolved": null} when the host's command succeeds, {"rejected":
// "<message>"} when it is refused. An error without a message property falls back to its own
// string form.
constexpr const char* kInvoke = R"js(
try {
  var answer = await window.quormirelBridge.invoke(%NAME%, %ARGS%);
  return {resolved: answer};
} catch (e) {
  return {rejected: String(e && e.message !== undefined ? e.message : e)};
}
)js";

// Both arguments are pasted in as JavaScript source, not as text: a command name must bring its
// own quotes, and a test can pass 42 or 5 to send a value of the wrong type. The 6 is the length
// of either placeholder. The name goes in first and the search for %ARGS% starts from the
// beginning, so a name literal must not contain that marker.
std::string invoke_script(const std::string& name_literal, const std::string& args_literal) {
    std::string script = kInvoke;
    script.replace(script.find("%NAME%"), 6, name_literal);
    script.replace(script.find("%ARGS%"), 6, args_literal);
    return script;
}

// Opens the page with no supervisor behind it, so its state changes only through what a test
// pushes with inject_status. The result can be null; callers check it before use.
std::shared_ptr<platform::Window> open_status_page(platform::App& app) {
    return open_loaded(app, window::status_window_options());
}

// The newline, the quotes and the final backslash are characters that would break or alter a
// JavaScript string literal if they were pasted in unescaped; a backslash at the very end would
// swallow the closing quote.
TEST(StatusPage, HintWithLineBreakQuoteAndBackslashArrivesUnchanged) {
    Session session;
    const std::string hint = "first line\nsays \"quoted\" in C:\\logs\\";
    auto status = session.run([&](platform::App& app) {
        auto page = open_status_page(app);
        // A failed ASSERT in this lambda returns from the lambda, not from the test, which is why
        // the run's own result is checked again after it.
        ASSERT_TRUE(page);
        // The fields in order are status text, hint, detail, log path and the failed flag. The
        // flag drives the error class and the Retry button; the log path brings up Open log.
        window::inject_status(*page, {"Server exited", hint, "tail of the log", "/tmp/quor-mirel.log", true},
                              Lang::English);
        const auto dom = page_value(*page, kReadPage);
        EXPECT_EQ(dom["status"]["text"], "Server exited");
        EXPECT_TRUE(dom["error"]);
        EXPECT_EQ(dom["hint"]["text"], hint);
        EXPECT_TRUE(dom["hint"]["shown"]);
        // textContent holds the newline however the page is styled, so the check on the text above
        // would pass even if the browser folded the break into a space. innerText follows the
        // rendering and has a newline only where the line really breaks.
        EXPECT_NE(dom["hintRendered"].get<std::string>().find('\n'), std::string::npos)
            << "the break is not shown";
        EXPECT_EQ(dom["detail"]["text"], "tail of the log");
        // The view carries the bare path; the prefix is added on the way to the page and depends
        // on the language passed along.
        EXPECT_EQ(dom["logPath"]["text"], "Log: /tmp/quor-mirel.log");
        EXPECT_TRUE(dom["retry"]["shown"]);
        EXPECT_TRUE(dom["openLog"]["shown"]);
        EXPECT_EQ(dom["retry"]["text"], "Retry");
    });
    ASSERT_TRUE(status) << status.error();
    // The run's result wraps the exit code of the loop: the line above checks that the run worked
    // at all, this one that it ended with zero.
    EXPECT_EQ(*status, 0);
}

// Covers two ways of having no details: a page that has had no status pushed yet, and one that
// showed a full failure before.
TEST(StatusPage, AbsentPartsHideTheirElementsAndANonFailedStatusHidesRetry) {
    Session session;
    auto status = session.run([&](platform::App& app) {
        auto page = open_status_page(app);
        ASSERT_TRUE(page);
        const auto fresh = page_value(*page, kReadPage);
        EXPECT_EQ(fresh["status"]["text"], "Starting…");
        EXPECT_FALSE(fresh["retry"]["shown"]);
        EXPECT_FALSE(fresh["openLog"]["shown"]);

        // Fills every part first. Without this push the checks below would also pass on a page
        // that ignores absent parts and leaves the old ones standing.
        window::inject_status(*page, {"Failed", "hint", "detail", "/tmp/a.log", true}, Lang::English);
        window::inject_status(*page, {"Starting…", std::nullopt, std::nullopt, std::nullopt, false},
                              Lang::English);
        const auto dom = page_value(*page, kReadPage);
        EXPECT_EQ(dom["status"]["text"], "Starting…");
        EXPECT_FALSE(dom["error"]);
        for (const char* part : {"hint", "detail", "logPath", "retry", "openLog"})
            EXPECT_FALSE(dom[part]["shown"]) << part;
        // Hidden is not enough: the old text must be gone as well, or a failure's detail would
        // linger in the DOM behind a later status.
        for (const char* part : {"hint", "detail", "logPath"})
            EXPECT_EQ(dom[part]["text"], "") << part;
        EXPECT_TRUE(dom["quit"]["shown"]);
    });
    ASSERT_TRUE(status) << status.error();
}

// The language goes along with the status, so one push has to translate the buttons and the log
// prefix together. The Chinese prefix ends in a full-width colon with no space after it, unlike
// the English "Log: ".
TEST(StatusPage, SimplifiedChineseButtonTextsAndLogPrefix) {
    Session session;
    auto status = session.run([&](platform::App& app) {
        auto page = open_status_page(app);
        ASSERT_TRUE(page);
        window::inject_status(*page, {"启动失败", std::nullopt, std::nullopt, "/数据/quor-mirel.log", true},
                              Lang::SimplifiedChinese);
        const auto dom = page_value(*page, kReadPage);
        EXPECT_EQ(dom["retry"]["text"], "重试");
        EXPECT_EQ(dom["openLog"]["text"], "打开日志");
        EXPECT_EQ(dom["quit"]["text"], "退出");
        EXPECT_EQ(dom["logPath"]["text"], "日志：/数据/quor-mirel.log");
    });
    ASSERT_TRUE(status) << status.error();
}

TEST(StatusPage, MarkupInTextsIsShownLiterally) {
    Session session;
    auto status = session.run([&](platform::App& app) {
        auto page = open_status_page(app);
        ASSERT_TRUE(page);
        const std::string status_text = "<b>bold</b>";
        // If this were parsed as HTML, the image would fail to load and its onerror handler would
        // set the global that is read at the end.
        const std::string hint = "<img src=x onerror=\"window.__injected=1\">";
        const std::string detail = "<script>window.__injected=2</script>";
        window::inject_status(*page, {status_text, hint, detail, std::nullopt, true}, Lang::English);
        const auto dom = page_value(*page, kReadPage);
        EXPECT_EQ(dom["status"]["text"], status_text);
        EXPECT_EQ(dom["hint"]["text"], hint);
        EXPECT_EQ(dom["detail"]["text"], detail);
        // A script element inserted through innerHTML does not run, so the global alone would miss
        // the detail's markup. Counting child elements catches it: literal text leaves zero
        // children.
        for (const char* part : {"status", "hint", "detail"})
            EXPECT_EQ(dom[part]["children"], 0) << part;
        // An image reports its load error asynchronously; checking at once could pass before the
        // handler had its chance to run.
        probe::pump_for(200ms);
        EXPECT_EQ(page_value(*page, "return window.__injected === undefined;"), true);
    });
    ASSERT_TRUE(status) << status.error();
}

TEST(StatusPage, ButtonsCallDesktopActionThroughTheBridge) {
    Session session;
    // Accepts whatever comes in and does nothing, so the Quit click does not end the application
    // and all three clicks can be sent in one go. The filled optional says the command was
    // handled; the empty one means unknown command, as the bridge test below shows.
    session.commands = [](platform::App&, std::string_view, const nlohmann::json&) {
        return std::optional<util::Result<>>(util::Result<>{});
    };
    auto status = session.run([&](platform::App& app) {
        auto page = open_status_page(app);
        ASSERT_TRUE(page);
        window::inject_status(*page, {"Failed", std::nullopt, std::nullopt, "/tmp/a.log", true},
                              Lang::English);
        page_value(
            *page,
            R"js(for (var id of ["retry", "openLog", "quit"]) document.getElementById(id).click();)js");
        // The clicks reach the host asynchronously. A timeout is not reported here; the comparison
        // of the recorded calls after the run shows which ones are absent.
        probe::pump_until([&] { return session.calls().size() >= 3; }, 5s);
    });
    ASSERT_TRUE(status) << status.error();
    // Order counts as well as content: the calls must arrive in the order of the clicks. An entry
    // is the command name, a space and the arguments as compact JSON.
    EXPECT_EQ(session.calls(), (std::vector<std::string>{R"(desktop_action {"action":"retry"})",
                                                         R"(desktop_action {"action":"open-log"})",
                                                         R"(desktop_action {"action":"quit"})"}));
}

// The log that cannot be opened is the one refusal the user must read: it takes the hint's place. The others
// change nothing.
TEST(StatusPage, AnOpenLogThatIsRefusedShowsTheMessageInTheHintAndOtherRefusalsShowNothing) {
    Session session;
    session.commands = [](platform::App&, std::string_view, const nlohmann::json& args) {
        // The action is part of the message so that the hint tells whose refusal it shows: "Cannot
        // open open-log: no" for Open log, "Cannot open retry: no" if Retry's refusal had wrongly
        // been displayed.
        return std::optional<util::Result<>>(util::fail("Cannot open " + args.value("action", "") + ": no"));
    };
    auto status = session.run([&](platform::App& app) {
        auto page = open_status_page(app);
        ASSERT_TRUE(page);
        window::inject_status(*page, {"Port already in use", "Close it.", std::nullopt, "/tmp/a.log", true},
                              Lang::English);
        // Retry and Quit go first and are waited for before Open log is clicked. Should one of
        // their refusals replace the hint, the wait for a changed hint ends on the wrong message
        // and the comparison fails.
        page_value(*page, R"js(document.getElementById("retry").click();
                               document.getElementById("quit").click();)js");
        probe::pump_until([&] { return session.calls().size() >= 2; }, 5s);
        page_value(*page, R"js(document.getElementById("openLog").click();)js");
        // The refusal has to travel back to the page, so the DOM is read again and again until the
        // hint differs from the pushed one.
        probe::pump_until([&] { return page_value(*page, kReadPage)["hint"]["text"] != "Close it."; }, 5s);
        const auto dom = page_value(*page, kReadPage);
        EXPECT_EQ(dom["hint"]["text"], "Cannot open open-log: no");
        EXPECT_TRUE(dom["hint"]["shown"]);
        EXPECT_EQ(dom["status"]["text"], "Port already in use");
    });
    ASSERT_TRUE(status) << status.error();
    // All three clicks reached the handler: a refusal affects what the page shows, not whether the
    // command is sent.
    EXPECT_EQ(session.calls().size(), 3u);
}

TEST(StatusPage, BridgeResolvesWithNullRejectsWithTheMessageAndRefusesUnknownCommands) {
    Session session;
    // Gives the bridge its three possible answers: an empty optional for a name it does not know,
    // a success, and a failure with a message. The page sees them as a rejection with the bridge's
    // own text, null, and a rejection with the handler's text.
    session.commands = [](platform::App& app, std::string_view name, const nlohmann::json& args) {
        EXPECT_TRUE(app.on_loop_thread());
        if (name != "desktop_action") return std::optional<util::Result<>>();
        if (args.value("action", "") == "retry") return std::optional<util::Result<>>(util::Result<>{});
        return std::optional<util::Result<>>(
            util::fail("Unknown desktop action: " + args.value("action", "")));
    };
    auto status = session.run([&](platform::App& app) {
        auto page = open_status_page(app);
        ASSERT_TRUE(page);
        EXPECT_EQ(page_value(*page, invoke_script(R"("desktop_action")", R"({action: "retry"})")),
                  nlohmann::json::parse(R"({"resolved": null})"));
        // Differs from the accepted action by its capital R alone, so the handler takes its last
        // branch and the message must come back word for word.
        EXPECT_EQ(page_value(*page, invoke_script(R"("desktop_action")", R"({action: "Retry"})")),
                  nlohmann::json::parse(R"({"rejected": "Unknown desktop action: Retry"})"));
        EXPECT_EQ(page_value(*page, invoke_script(R"("launch_rockets")", "{}")),
                  nlohmann::json::parse(R"({"rejected": "unknown command: launch_rockets"})"));
        // Not of the shape {name: string, args: object}: refused before any command runs.
        const auto bad_args = page_value(*page, invoke_script(R"("desktop_action")", "5"));
        // Checks just that the call is rejected; the wording for a malformed request is left open.
        EXPECT_TRUE(bad_args.contains("rejected")) << bad_args;
        const auto bad_name = page_value(*page, invoke_script("42", "{}"));
        EXPECT_TRUE(bad_name.contains("rejected")) << bad_name;
        // The global cannot be swapped by page script.
        EXPECT_EQ(page_value(*page, R"js(
            var before = window.quormirelBridge;
            try { window.quormirelBridge = {}; } catch (e) {}
            try { window.quormirelBridge.invoke = null; } catch (e) {}
            return window.quormirelBridge === before && typeof before.invoke === "function";)js"),
                  true);
    });
    ASSERT_TRUE(status) << status.error();
    // The unknown command and the two malformed requests must leave no entry here, while the
    // refused "Retry" does, since it reached the handler as a well-formed desktop_action.
    EXPECT_EQ(session.calls(), (std::vector<std::string>{R"(desktop_action {"action":"retry"})",
                                                         R"(desktop_action {"action":"Retry"})"}));
}

// Where the page's parts sit in the viewport, and whether the document itself would scroll.
constexpr const char* kReadLayout = R"js(
var box = function (el) {
  var r = el.getBoundingClientRect();
  var lh = parseFloat(getComputedStyle(el).lineHeight);
  return {top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: r.width, height: r.height,
          lines: lh > 0 ? Math.round(el.clientHeight / lh) : 0};
};
var q = function (id) { return document.getElementById(id); };
var out = {innerWidth: innerWidth, innerHeight: innerHeight,
           scrolls: document.scrollingElement.scrollHeight > innerHeight + 1,
           detailScrolls: q("detail").scrollHeight > q("detail").clientHeight,
           mark: box(document.querySelector(".mark")), heading: box(document.querySelector("h1")),
           main: box(document.querySelector("main"))};
for (var id of ["status", "hint", "detail", "logPath", "retry", "openLog", "quit"]) out[id] = box(q(id));
return out;
)js";

// A failure as the supervisor reports one: the classified text, the end of the server log, a long log path.
StatusView failure_with_log_tail(Lang lang) {
    // Title and hint vary with the language; the detail and the log path are the same for all, so
    // differences in layout between languages come from those two texts and the buttons.
    const auto text = FailureText::of(FailureKind::PortInUse, lang);
    std::string detail =
        "Cannot listen on 127.0.0.1:34591 (in-use). Free the port, or change `port` in desktop.toml and retry.\n\n—— end of log ——";
    for (int line = 1; line <= 20; ++line)
        detail += "\nquor-mirel: 2025-01-01T12:00:" + std::to_string(10 + line) + " request " +
                  std::to_string(line) + " served in 3 ms";
    const std::string log_path =
        "/home/someone-with-a-rather-long-user-name/.local/share/org.quormirel.QuorMirel/logs/archive/quor-mirel.log";
    return {std::string(text.title), std::string(text.hint), detail, log_path, true};
}

TEST(StatusPage, AFailureWithALogTailKeepsEveryPartAndAllButtonsInTheWindow) {
    // Title, hint and button widths change with the language and so does the wrapping, so the
    // whole layout is measured again in a new session for each one.
    for (const Lang lang : {Lang::English, Lang::SimplifiedChinese, Lang::TraditionalChinese}) {
        SCOPED_TRACE(testing::Message() << "language " << lang.index());
        Session session;
        auto status = session.run([&](platform::App& app) {
            auto page = open_status_page(app);
            ASSERT_TRUE(page);
            window::inject_status(*page, failure_with_log_tail(lang), lang);
            probe::pump_for(100ms);
            const auto layout = page_value(*page, kReadLayout);
            // The window keeps its size: the viewport is the splash's 520 x 380.
            EXPECT_EQ(layout["innerWidth"], 520) << layout;
            EXPECT_EQ(layout["innerHeight"], 380) << layout;
            EXPECT_FALSE(layout["scrolls"]) << "the page itself scrolls: " << layout;
            // Together with the check above this places the overflow: the log tail scrolls within
            // its box while the document does not. It also proves that the sample is long enough
            // to put the layout under pressure.
            EXPECT_TRUE(layout["detailScrolls"]) << "the log tail should scroll inside its box: " << layout;
            // Guards the sample rather than the page: with a hint or path on one line the test
            // would no longer cover the tight case. The count is the element's height divided by
            // its line height, and 0 if the line height is not a number, which fails here too.
            EXPECT_GE(layout["hint"]["lines"], 2) << "the hint should take two lines here: " << layout;
            EXPECT_GE(layout["logPath"]["lines"], 2) << "the log path should take two lines here: " << layout;
            const double width = layout["innerWidth"], height = layout["innerHeight"];
            for (const char* part : {"status", "hint", "detail", "logPath", "retry", "openLog", "quit"}) {
                const auto& box = layout[part];
                // Has to be checked along with the edges: an element with display none reports a
                // rectangle of zeros, which would pass all four of the bounds below.
                EXPECT_GT(box["width"].get<double>(), 0) << part << " is not shown";
                EXPECT_GE(box["top"].get<double>(), 0) << part << ": " << layout;
                EXPECT_LE(box["bottom"].get<double>(), height) << part << ": " << layout;
                EXPECT_GE(box["left"].get<double>(), 0) << part << ": " << layout;
                EXPECT_LE(box["right"].get<double>(), width) << part << ": " << layout;
            }
            // The detail box still shows a few lines of the log.
            EXPECT_GE(layout["detail"]["lines"], 3) << layout;
        });
        ASSERT_TRUE(status) << status.error();
    }
}

// Larger text (GNOME's text scaling, GDK_DPI_SCALE) draws the page larger by the same factor; the splash
// grows with it, so the page inside still has its 520 x 380 and every part stays in view.
struct TextScale {
    // Kept as text because it goes into the environment variable unchanged and also forms the
    // test's name.
    const char* scale;
    // The size expected from GTK for the whole window, 520 x 380 times the scale: 1.25 gives 650 x
    // 475.
    platform::Size window;
};

// GoogleTest finds this by its name and parameter type and uses it to print the parameter; without
// it a failure would show the struct as raw bytes.
void PrintTo(const TextScale& c, std::ostream* os) {
    *os << "GDK_DPI_SCALE=" << c.scale;
}

class StatusPageAtTextScale : public testing::TestWithParam<TextScale> {};

// Each scale needs a process of its own. When several run in one process, the first to open the
// display fixes the scale and the later ones are skipped. The check therefore stands before the
// language loop, whose three sessions share the one scale.
TEST_P(StatusPageAtTextScale, TheSplashGrowsWithTheTextAndKeepsEveryPartInView) {
    // GDK reads the scale when it opens the display, once per process.
    if (gdk_display_get_default()) GTEST_SKIP() << "the display is open already; run this test on its own";
    ::setenv("GDK_DPI_SCALE", GetParam().scale, 1);
    for (const Lang lang : {Lang::English, Lang::SimplifiedChinese, Lang::TraditionalChinese}) {
        SCOPED_TRACE(testing::Message() << "language " << lang.index());
        Session session;
        auto status = session.run([&](platform::App& app) {
            window::Host host;
            auto page = window::raise_splash(app, host);
            ASSERT_TRUE(page);
            // The splash comes back before its script is sure to have run, and a status can be
            // pushed only once the page has defined its function. The answer is JSON text, so the
            // expected string includes its quotes.
            ASSERT_TRUE(probe::pump_until([&] {
                return probe::eval_json(*page, "return typeof window.quormirelSetStatus;") == R"("function")";
            }));
            window::inject_status(*page, failure_with_log_tail(lang), lang);
            // The platform-neutral window does not offer the GTK widget, so the cast goes to the
            // GTK type to ask GTK itself for the size.
            auto* widget = std::dynamic_pointer_cast<platform::gtk::WebWindow>(page)->widget();
            ASSERT_TRUE(probe::pump_until([&] {
                int width = 0, height = 0;
                gtk_window_get_size(widget, &width, &height);
                return platform::Size{width, height} == GetParam().window;
            })) << "the window keeps another size";
            EXPECT_FALSE(gtk_window_get_resizable(widget));
            // The page inside takes the window's new size a moment later; the checks below say what it took.
            nlohmann::json layout;
            probe::pump_until([&] {
                layout = page_value(*page, kReadLayout);
                return layout["innerWidth"] == 520 && layout["innerHeight"] == 380;
            });
            // These are CSS pixels, not window pixels: at scale 2.0 the 1040 x 760 window divided
            // by 2 gives the page its usual 520 x 380, which is why the bounds below are the same
            // for all scales.
            EXPECT_EQ(layout["innerWidth"], 520) << layout;
            EXPECT_EQ(layout["innerHeight"], 380) << layout;
            EXPECT_FALSE(layout["scrolls"]) << layout;
            EXPECT_GE(layout["detail"]["lines"], 3) << layout;
            for (const char* part :
                 {"mark", "heading", "status", "hint", "detail", "logPath", "retry", "openLog", "quit"}) {
                const auto& box = layout[part];
                EXPECT_GT(box["width"].get<double>(), 0) << part << " is not shown";
                EXPECT_GE(box["top"].get<double>(), 0) << part << ": " << layout;
                EXPECT_LE(box["bottom"].get<double>(), 380) << part << ": " << layout;
                EXPECT_GE(box["left"].get<double>(), 0) << part << ": " << layout;
                EXPECT_LE(box["right"].get<double>(), 520) << part << ": " << layout;
            }
        });
        ASSERT_TRUE(status) << status.error();
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, StatusPageAtTextScale,
                         testing::Values(TextScale{"1.0", {520, 380}}, TextScale{"1.25", {650, 475}},
                                         TextScale{"1.5", {780, 570}}, TextScale{"2.0", {1040, 760}}),
                         [](const auto& param_info) {
                             // Dots are not allowed in a GoogleTest name, so "1.25" becomes
                             // Scale1_25.
                             std::string name = param_info.param.scale;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return "Scale" + name;
                         });

TEST(StatusPage, TheStartingStateKeepsItsLookAndAFailureGivesItBack) {
    Session session;
    auto status = session.run([&](platform::App& app) {
        auto page = open_status_page(app);
        ASSERT_TRUE(page);
        // Used before and after a failure, so both states are held to the same numbers rather than
        // merely compared with each other.
        const auto expect_starting_look = [&](const nlohmann::json& layout) {
            EXPECT_EQ(layout["mark"]["width"], 64) << layout;
            EXPECT_EQ(layout["mark"]["height"], 64) << layout;
            EXPECT_EQ(page_value(*page, "return getComputedStyle(document.querySelector('h1')).fontSize;"),
                      "21px");
            // The column sits in the middle of the window.
            const double above = layout["main"]["top"],
                         below = 380.0 - layout["main"]["bottom"].get<double>();
            EXPECT_NEAR(above, below, 2) << layout;
        };
        // Measured before any push, so this is the look of the page as loaded.
        expect_starting_look(page_value(*page, kReadLayout));

        // The failure is pushed just to be undone: any compact styling it brings in for the long
        // texts must be gone again after the starting status that follows.
        window::inject_status(*page, failure_with_log_tail(Lang::English), Lang::English);
        window::inject_status(*page, {"Starting…", std::nullopt, std::nullopt, std::nullopt, false},
                              Lang::English);
        probe::pump_for(100ms);
        expect_starting_look(page_value(*page, kReadLayout));
    });
    ASSERT_TRUE(status) << status.error();
}

TEST(FatalWindow, ShowsTheFailedStatusWithTheMessageAsDetail) {
    Session session;
    auto status = session.run([&](platform::App& app) {
        // The fatal window goes by the name "splash", so it is looked up under that name and takes
        // the place of the startup window.
        window::show_fatal(app, Lang::TraditionalChinese, "line one\nline two");
        auto fatal = app.window("splash");
        ASSERT_TRUE(fatal);
        nlohmann::json dom;
        // The status arrives with the page-load pushes once the page's script has run.
        probe::pump_until([&] {
            // The page may not be ready yet, so a missing answer means try again. Parsing with
            // exceptions off yields a discarded value for bad JSON, which is not an object and
            // also leads to another round.
            auto answer = probe::eval_json(*fatal, kReadPage);
            if (!answer) return false;
            dom = nlohmann::json::parse(*answer, nullptr, false);
            return dom.is_object() && dom["status"]["text"] == "啟動失敗";
        });
        // Repeats the condition of the wait, whose result is not checked: after a timeout this
        // reports the text the page really had.
        EXPECT_EQ(dom["status"]["text"], "啟動失敗");
        EXPECT_TRUE(dom["error"]);
        EXPECT_EQ(dom["detail"]["text"], "line one\nline two");
        EXPECT_FALSE(dom["hint"]["shown"]);
        // Without a supervisor there is nothing to retry: Quit is the one button.
        EXPECT_FALSE(dom["retry"]["shown"]);
        EXPECT_TRUE(dom["quit"]["shown"]);
        EXPECT_EQ(dom["quit"]["text"], "結束");
        EXPECT_FALSE(dom["openLog"]["shown"]);
        EXPECT_FALSE(dom["logPath"]["shown"]);

        // A second fatal error must reuse the open window instead of stacking another on top;
        // which of the two messages it then shows is not checked.
        window::show_fatal(app, Lang::English, "second");
        EXPECT_EQ(app.windows().size(), 1u);
    });
    ASSERT_TRUE(status) << status.error();
}

// Paths are bytes: a data folder whose name is not UTF-8 costs one character per bad byte, never the text, so
// the failure page keeps its detail, its log path and Open log, and the fatal window its message.
TEST(StatusPage, BytesThatAreNotUtf8BlankNothing) {
    Session session;
    auto status = session.run([&](platform::App& app) {
        auto page = open_status_page(app);
        ASSERT_TRUE(page);
        // Neither 0xFF nor 0xFE can occur in UTF-8, so the two bytes must become two U+FFFD
        // characters, with the text around them intact.
        const std::string data = "/home/u/.local/share/data\xff\xfe";
        // The bad bytes sit in both the detail and the log path, because the two are shown in
        // separate elements and either could be lost on its own.
        window::inject_status(
            *page,
            {"Server exited", "hint", "quor-mirel exited\n\nLog: " + data + "/quor-mirel.log",
             data + "/quor-mirel.log", true},
            Lang::English);
        const auto dom = page_value(*page, kReadPage);
        const std::string shown = "/home/u/.local/share/data\uFFFD\uFFFD";
        EXPECT_EQ(dom["detail"]["text"], "quor-mirel exited\n\nLog: " + shown + "/quor-mirel.log");
        EXPECT_TRUE(dom["detail"]["shown"]);
        EXPECT_EQ(dom["logPath"]["text"], "Log: " + shown + "/quor-mirel.log");
        EXPECT_TRUE(dom["logPath"]["shown"]);
        // The button depends on a log path being present, so it shows that the path was not
        // dropped for its bad bytes.
        EXPECT_TRUE(dom["openLog"]["shown"]);
        EXPECT_TRUE(dom["retry"]["shown"]);
    });
    ASSERT_TRUE(status) << status.error();
}

TEST(FatalWindow, AMessageWithBytesThatAreNotUtf8StillShows) {
    Session session;
    auto status = session.run([&](platform::App& app) {
        // The hex escape ends at the slash, which is not a hex digit; a letter from a to f right
        // after it would be read as part of the byte.
        window::show_fatal(app, Lang::English, "Cannot create /d\xff/share: Not a directory");
        auto fatal = app.window("splash");
        ASSERT_TRUE(fatal);
        nlohmann::json fatal_dom;
        probe::pump_until([&] {
            auto answer = probe::eval_json(*fatal, kReadPage);
            if (!answer) return false;
            fatal_dom = nlohmann::json::parse(*answer, nullptr, false);
            // Waiting for the status text is enough for the detail as well, since both belong to
            // the same pushed status.
            return fatal_dom.is_object() && fatal_dom["status"]["text"] == "Startup failed";
        });
        EXPECT_EQ(fatal_dom["detail"]["text"], "Cannot create /d\uFFFD/share: Not a directory");
        EXPECT_TRUE(fatal_dom["detail"]["shown"]);
    });
    ASSERT_TRUE(status) << status.error();
}

}  // namespace
