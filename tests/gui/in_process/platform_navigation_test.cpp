// Where a view may go: a status view shows only its own page, a console view keeps its top frame on its
// origin and reports every other top-level navigation, frames go where they like, and a failed load is
// reported without WebKit's error page.
#include <atomic>
#include <string>
#include <vector>

#include "platform/gtk/navigation_policy.hpp"
#include "platform_test_support.hpp"

namespace {

using namespace gui_test;

// Drives a splash view through four attempts to leave its page, then makes one bridge call. What
// did not happen is judged from several sides: the page's address, the load and window counts, the
// paths the server was asked for and the refusal list.
TEST(PlatformNavigation, AStatusViewStaysOnItsOwnPageAndItsBridgeStillWorks) {
    PageServer server(std::map<std::string, std::string>{{"/other", "<p>other</p>"}});
    Session session;
    // Answers every command with success. Without a handler Session passes on no answer at all,
    // and the bridge call further down expects one.
    session.commands = [](platform::App&, std::string_view, const nlohmann::json&) {
        return std::optional<util::Result<>>(util::Result<>{});
    };
    std::vector<std::string> refused;
    auto status = session.run([&](platform::App& app) {
        auto loads = std::make_shared<Loads>();
        auto options = window_options("splash", platform::AppAsset{"/index.html"});
        options.on_navigation_refused = [&](const std::string& url, platform::UserGesture) {
            refused.push_back(url);
        };
        auto page = open_loaded(app, std::move(options), loads);
        ASSERT_TRUE(page);
        for (const std::string& script : std::vector<std::string>{
                 "location.href = '" + server.url("/other") + "';", "location.href = 'data:text/html,x';",
                 "location.href = 'quormirel://app/missing.html';",
                 "window.open('" + server.url("/other") + "');"}) {
            SCOPED_TRACE(script);
            ASSERT_TRUE(page->eval(script));
            // Nothing is reported when a status view is held back, so there is no event to wait
            // for; a fixed pause gives a wrongly allowed navigation time to show.
            probe::pump_for(400ms);
            EXPECT_EQ(page_value(*page, "return location.href;"), "quormirel://app/index.html");
        }
        // The count is still the one from open_loaded: none of the four scripts began another
        // load.
        EXPECT_EQ(loads->started, 1);
        EXPECT_EQ(app.windows().size(), 1u);
        // The catch turns a rejected call into a plain string, so a refusal shows up as a wrong
        // value and not as a failed evaluation.
        EXPECT_EQ(page_value(*page, R"js(
            try { await window.quormirelBridge.invoke("desktop_action", {action: "retry"}); return "answered"; }
            catch (e) { return "refused"; })js"),
                  "answered");
    });
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(server.paths().empty());
    EXPECT_TRUE(refused.empty()) << "a status view hands nothing on";
    EXPECT_EQ(session.calls().size(), 1u);
}

// Two servers on different ports give two origins. The frame's message to its parent proves that
// the foreign frame ran, and the foreign server's path list proves afterwards that no top-level
// attempt got through to it.
TEST(PlatformNavigation, AConsoleTopFrameStaysOnItsOriginWhileItsFramesGoAnywhere) {
    PageServer foreign({{"/frame", "<!doctype html><script>parent.postMessage('framed', '*');</script>"},
                        {"/other", "<p>foreign</p>"}});
    // PageServer turns the "redirect:" entry into a 302, so /redirect begins on the console's own
    // origin and leaves it only with the server's answer.
    PageServer console({{"/", R"(<!doctype html><title>Console</title>
<iframe src=")" + foreign.url("/frame") +
                                  R"("></iframe>
<form id="away" method="post" action=")" +
                                  foreign.url("/posted") + R"("><input name="q" value="1"></form>
<script>addEventListener("message", function (e) { if (e.data === "framed") window.framed = true; });</script>)"},
                        {"/redirect", "redirect:" + foreign.url("/landing")},
                        {"/next", "<title>Next</title>"}});
    Session session;
    std::vector<std::string> refused;
    auto status = session.run([&](platform::App& app) {
        auto loads = std::make_shared<Loads>();
        auto options = window_options("main", platform::ExternalUrl{console.url("/")});
        options.on_navigation_refused = [&](const std::string& url, platform::UserGesture) {
            refused.push_back(url);
        };
        auto page = open_loaded(app, std::move(options), loads);
        ASSERT_TRUE(page);
        EXPECT_TRUE(probe::pump_until([&] {
            return page_value(*page, "return window.framed === true;") == true;
        })) << "a frame of another origin loads";

        const struct {
            std::string script;
            std::string refused;
        } cases[] = {
            {"location.href = '" + foreign.url("/other") + "';", foreign.url("/other")},
            {"document.getElementById('away').submit();", foreign.url("/posted")},
            {"location.href = '/redirect';", foreign.url("/landing")},
            {"location.href = 'mailto:team@example.org?subject=Hi%20there';",
             "mailto:team@example.org?subject=Hi%20there"},
            {"location.href = 'http://localhost:" + console.origin().substr(17) + "/';",
             "http://localhost:" + console.origin().substr(17) + "/"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.script);
            // Empties the list first, or the wait below would end at once on the previous case's
            // report.
            refused.clear();
            ASSERT_TRUE(page->eval(c.script));
            EXPECT_TRUE(probe::pump_until([&] { return !refused.empty(); }));
            EXPECT_EQ(refused, std::vector<std::string>{c.refused});
            EXPECT_EQ(page_value(*page, "return location.href;"), console.url("/"));
        }
        // Still the first load alone: no refused navigation finished one. The wait for 2 below
        // builds on this count.
        EXPECT_EQ(loads->finished, 1);

        ASSERT_TRUE(page->eval("location.href = '/next';"));
        EXPECT_TRUE(probe::pump_until([&] { return loads->finished == 2; }))
            << "the console's own pages load";
        EXPECT_EQ(page_value(*page, "return document.title;"), "Next");
    });
    ASSERT_TRUE(status) << status.error();
    // The whole list is compared, so a second request for the frame would fail here as well as a
    // request for /other, /posted or /landing.
    EXPECT_EQ(foreign.paths(), std::vector<std::string>{"/frame"})
        << "only the frame reached the other origin";
}

TEST(PlatformNavigation, AFailedLoadIsReportedWithWebKitsTextAndNoErrorPage) {
    std::string nowhere;
    {
        // The server lives just for this block. Its address is kept and nothing serves it
        // afterwards, which makes the load fail.
        PageServer closed({});
        nowhere = closed.url("/");
    }
    Session session;
    std::vector<std::string> errors;
    auto status = session.run([&](platform::App& app) {
        auto loads = std::make_shared<Loads>();
        auto options = window_options("main", platform::ExternalUrl{nowhere});
        // Counts by hand and calls create_window directly, because open_loaded waits for a
        // finished load and would fail the test when none comes.
        options.on_page_load = [loads](platform::PageLoad event) {
            ++(event == platform::PageLoad::Started ? loads->started : loads->finished);
        };
        options.on_load_failed = [&](const std::string& error) { errors.push_back(error); };
        auto created = app.create_window(std::move(options));
        ASSERT_TRUE(created);
        ASSERT_TRUE(probe::pump_until([&] { return !errors.empty(); }));
        // Gives a late Finished event time to arrive before its absence is checked.
        probe::pump_for(500ms);
        EXPECT_EQ(loads->finished, 0) << "a failed load does not finish";
        ASSERT_TRUE((*created)->reload());
        ASSERT_TRUE(probe::pump_until([&] { return errors.size() == 2; })) << "a reload tries the page again";
        EXPECT_EQ(loads->finished, 0);
    });
    ASSERT_TRUE(status) << status.error();
    // Stops here on an empty list, since front() needs an element.
    ASSERT_FALSE(errors.empty());
    EXPECT_FALSE(errors.front().empty());
}

// The filters end with the application; a build still under way must then forget its callers and leave the
// freed filters alone when its answer comes in.
TEST(PlatformNavigation, AFilterBuildOutlivedByItsFiltersTouchesNothing) {
    testing_support::TempDir dir;
    const auto rules = platform::gtk::origin_rules("http://127.0.0.1:8080/");
    // Hands out the temporary directory by reference; dir is declared first and so outlives every
    // filter store built on it.
    const platform::gtk::ContentFilters::DataDir data_dir = [&]() -> util::Result<std::filesystem::path> {
        return dir.path();
    };
    Session session;
    bool late_answer = false;
    bool later_built = false;
    auto status = session.run([&](platform::App&) {
        auto gone = std::make_unique<platform::gtk::ContentFilters>(data_dir);
        gone->get(rules, [&](WebKitUserContentFilter*) { late_answer = true; });
        // Destroys the store right after get, without pumping the loop in between, so the build's
        // answer has yet to be delivered.
        gone.reset();
        // A second build of the same rules ends after the first one has.
        platform::gtk::ContentFilters later(data_dir);
        later.get(rules, [&](WebKitUserContentFilter* filter) { later_built = filter != nullptr; });
        // The second build's end is the sign that the first is over too; the extra pause leaves
        // room for a stray callback, which would set late_answer.
        EXPECT_TRUE(probe::pump_until([&] { return later_built; }));
        probe::pump_for(300ms);
    });
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(later_built);
    EXPECT_FALSE(late_answer);
}

}  // namespace
