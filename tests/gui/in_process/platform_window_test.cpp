// Windows with real web views: page loads, titles, initialisation scripts, new-window requests, the split
// between console pages and the application's own pages, sizes and the web process.
#include <atomic>
#include <string>
#include <vector>

#include "platform_test_support.hpp"

namespace {

using namespace gui_test;

// The inline script records whether __init was set by the time the page's own code ran, so sawInit
// is true only if the init script came first. It also changes the title from First to Second,
// giving the title callback a change to report.
const char* kConsolePage = R"(<!doctype html><html><head><title>First</title></head><body>
<iframe src="/frame"></iframe>
<script>window.sawInit = window.__init === 1; document.title = "Second";</script></body></html>)";
// Writes its finding into the parent, which a frame of the same origin may do. Until the frame has
// run, frameSawInit is undefined, which is different from the false the test waits for.
const char* kFramePage = R"(<!doctype html><script>parent.frameSawInit = window.__init === 1;</script>)";
const char* kPopupPage = R"(<!doctype html><title>Popup</title><p>popup</p>)";

// A path missing from this map gets the server's 404. /other has no script or title of its own, so
// a global found there was put there from outside the page.
std::map<std::string, std::string> console_pages() {
    return {{"/", kConsolePage}, {"/frame", kFramePage}, {"/popup", kPopupPage}, {"/other", "<p>other</p>"}};
}

// Follows one window through two documents. The first shows when the init script runs and that
// frames go without it; the second shows that it runs again after a navigation.
TEST(PlatformPages, LoadEventsTitlesAndTheInitScriptInEveryTopDocument) {
    PageServer server(console_pages());
    Session session;
    std::vector<std::string> titles;
    auto status = session.run([&](platform::App& app) {
        auto options = window_options("main", platform::ExternalUrl{server.url("/")});
        options.init_script = "window.__init = 1;";
        options.on_title_changed = [&](const std::string& title) { titles.push_back(title); };
        auto loads = std::make_shared<Loads>();
        auto main = open_loaded(app, std::move(options), loads);
        ASSERT_TRUE(main);
        // One start, although the page holds an iframe: a frame's load is not counted as a load of
        // the window.
        EXPECT_EQ(loads->started, 1);
        EXPECT_EQ(page_value(*main, "return window.sawInit;"), true) << "the init script ran after the page";
        EXPECT_TRUE(probe::pump_until([&] {
            return page_value(*main, "return window.frameSawInit;") == false;
        })) << "frames do not get the init script";
        // Looks at the last title and not at the whole list, as First may or may not have been
        // reported before Second.
        EXPECT_TRUE(probe::pump_until([&] { return !titles.empty() && titles.back() == "Second"; }));

        ASSERT_TRUE(main->eval("location.href = '/other';"));
        EXPECT_TRUE(probe::pump_until([&] { return loads->finished == 2; }));
        EXPECT_EQ(loads->started, 2);
        // A new document starts with fresh globals, so this 1 comes from a second run of the init
        // script.
        EXPECT_EQ(page_value(*main, "return window.__init;"), 1);
        // A script that throws is nobody's business but the page's.
        EXPECT_TRUE(main->eval("throw new Error('ignored');"));
    });
    ASSERT_TRUE(status) << status.error();
}

TEST(PlatformPages, ConsolePagesHaveNoBridgeAndCannotLoadTheOwnScheme) {
    PageServer server(console_pages());
    Session session;
    // Would answer any command with success, so a bridge that reached this page would work and
    // leave its mark in calls(), which must stay empty.
    session.commands = [](platform::App&, std::string_view, const nlohmann::json&) {
        return std::optional<util::Result<>>(util::Result<>{});
    };
    auto status = session.run([&](platform::App& app) {
        auto console = open_loaded(app, window_options("main", platform::ExternalUrl{server.url("/")}));
        ASSERT_TRUE(console);
        // Checks both the bridge object and the WebKit message handler beneath it, since a page
        // could post to the handler without the object.
        EXPECT_EQ(page_value(*console, R"js(
            return window.quormirelBridge === undefined &&
                   !(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quormirelBridge);)js"),
                  true);
        EXPECT_EQ(page_value(*console, R"js(
            try { await fetch("quormirel://app/index.html"); return "loaded"; } catch (e) { return "refused"; })js"),
                  "refused");
    });
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(session.calls().empty());
}

TEST(PlatformPages, AnUnknownAssetIsNotFound) {
    Session session;
    auto status = session.run([&](platform::App& app) {
        // The missing asset still produces a document that finishes loading, so open_loaded
        // returns normally and the body text can be read.
        auto page = open_loaded(app, window_options("splash", platform::AppAsset{"/missing.html"}));
        ASSERT_TRUE(page);
        EXPECT_EQ(page_value(*page, "return document.body ? document.body.textContent : '';"), "not found");
    });
    ASSERT_TRUE(status) << status.error();
}

// This window sets no on_load_failed, and its failed load counts as finished. A window that does
// set the callback gets the error text and no Finished event, as the navigation tests show.
TEST(PlatformPages, AFailedLoadStillFinishes) {
    std::string nowhere;
    {
        PageServer closed({});
        nowhere = closed.url("/");
    }
    Session session;
    auto status = session.run([&](platform::App& app) {
        auto loads = std::make_shared<Loads>();
        auto page = open_loaded(app, window_options("main", platform::ExternalUrl{nowhere}), loads);
        ASSERT_TRUE(page);
        EXPECT_EQ(loads->finished, 1);
    });
    ASSERT_TRUE(status) << status.error();
}

// The window that takes a request is the one the page gets back. Its pages run the requesting window's
// initialisation script, which tells the windows apart by their names.
TEST(PlatformNewWindows, ARequestOpensTheWindowThePageGetsBackAndItsPagesKnowItsName) {
    PageServer server(console_pages());
    Session session;
    std::vector<std::string> requested;
    std::shared_ptr<platform::Window> popup;
    auto popup_loads = std::make_shared<Loads>();
    auto status = session.run([&](platform::App& app) {
        auto options = window_options("main", platform::ExternalUrl{server.url("/")});
        options.page_name = "main";
        // Takes the name from the end of the user agent: " QuorMirel/main" gives "main". Without a
        // match the empty array gives undefined and not an exception. The listener answers "ping"
        // and ignores other messages, so a popup running the same script does not react to the
        // "pong" it receives.
        options.init_script = R"js(window.__client = (/ QuorMirel\/(\S+)$/.exec(navigator.userAgent)||[])[1];
            window.addEventListener("message", function (e) { if (e.data === "ping") e.source.postMessage("pong", "*"); });)js";
        // Runs while the page is inside window.open. The window returned here becomes the page's
        // popup, so it is created on the spot and also kept in popup for the checks below.
        options.on_new_window =
            [&](const platform::NewWindowRequest& request) -> std::shared_ptr<platform::Window> {
            requested.push_back(request.url);
            auto popup_options = window_options("quor-mirel-window-0", platform::ExternalUrl{request.url});
            popup_options.inner_size = {1200, 800};
            // Passes on the opener from the request, tying the new window to the page that asked;
            // the opener checks below rely on it.
            popup_options.opener = request.opener;
            popup_options.page_name = "quor-mirel-window-0";
            // A marker that must not appear: a popup runs the requesting window's script, not the
            // one in its own options.
            popup_options.init_script = "window.__own = true;";
            popup_options.on_page_load = [popup_loads](platform::PageLoad event) {
                if (event == platform::PageLoad::Finished) ++popup_loads->finished;
            };
            auto created = app.create_window(std::move(popup_options));
            if (!created) return nullptr;
            popup = *created;
            return popup;
        };
        auto main = open_loaded(app, std::move(options));
        ASSERT_TRUE(main);
        // Keeps the popup on the page's window object, because later evaluations close it and read
        // its closed flag through that name.
        EXPECT_EQ(
            page_value(*main, "window.__popup = window.open('/popup'); return window.__popup !== null;"),
            true);
        ASSERT_TRUE(probe::pump_until([&] { return popup_loads->finished > 0; }));
        ASSERT_TRUE(popup);
        EXPECT_EQ(page_value(*popup, "return location.href;"), server.url("/popup"));
        // The script is the opener's, but the name it finds is the popup's own page_name.
        EXPECT_EQ(page_value(*popup, "return window.__client;"), "quor-mirel-window-0");
        EXPECT_EQ(page_value(*popup, "return window.__own === true;"), false)
            << "WebKit ran the popup's own script";
        EXPECT_EQ(page_value(*main, "return window.__client;"), "main");
        // Polls because a size takes effect some time after the window is made.
        EXPECT_TRUE(probe::pump_until([&] {
            return probe::inner_size(*popup) == util::Result<platform::Size>({1200, 800});
        }));
        // The opener talks to its popup and closes it.
        EXPECT_EQ(page_value(*popup, R"js(
            return await new Promise(function (done) {
              window.addEventListener("message", function (e) { done(e.data); });
              window.opener.postMessage("ping", "*");
            });)js"),
                  "pong");
        ASSERT_TRUE(main->eval("window.__popup.close();"));
        EXPECT_TRUE(probe::pump_until([&] { return app.windows().size() == 1u; }))
            << "the popup did not close";
        EXPECT_EQ(page_value(*main, "return window.__popup.closed;"), true);

        // The size a page asks for comes on top of the window's own.
        popup.reset();
        // Back to zero, or the wait below would pass at once on the first popup's load.
        popup_loads->finished = 0;
        // The callback sets 1200 by 800 again, so finding 420 by 320 shows that the page's request
        // wins over the options.
        EXPECT_EQ(
            page_value(*main, "return window.open('/popup', '_blank', 'width=420,height=320') !== null;"),
            true);
        ASSERT_TRUE(probe::pump_until([&] { return popup_loads->finished > 0; }));
        ASSERT_TRUE(popup);
        EXPECT_TRUE(probe::pump_until([&] {
            return probe::inner_size(*popup) == util::Result<platform::Size>({420, 320});
        })) << "the requested size was not applied";
    });
    ASSERT_TRUE(status) << status.error();
    // One entry for each window.open, the sized one included; both carry the full address although
    // the page gave just a path.
    EXPECT_EQ(requested, (std::vector<std::string>{server.url("/popup"), server.url("/popup")}));
}

// A callback that answers null makes window.open return null to the page.
TEST(PlatformNewWindows, ARefusedRequestOpensNothing) {
    PageServer server(console_pages());
    Session session;
    std::atomic<int> requests{0};
    auto status = session.run([&](platform::App& app) {
        auto options = window_options("main", platform::ExternalUrl{server.url("/")});
        options.on_new_window = [&](const platform::NewWindowRequest&) -> std::shared_ptr<platform::Window> {
            ++requests;
            return nullptr;
        };
        auto main = open_loaded(app, std::move(options));
        ASSERT_TRUE(main);
        EXPECT_EQ(page_value(*main, "return window.open('/popup') === null;"), true);
        // Leaves time for a window that should not be there to appear before the count.
        probe::pump_for(200ms);
        EXPECT_EQ(app.windows().size(), 1u);
    });
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(requests, 1);
}

TEST(PlatformWindows, SizesFollowRequestsWithinTheMinimum) {
    Session session;
    auto status = session.run([&](platform::App& app) {
        auto options = window_options("main", platform::AppAsset{"/index.html"});
        options.inner_size = {700, 500};
        options.min_size = platform::Size{600, 400};
        auto main = open_loaded(app, std::move(options));
        // Builds the options in a lambda called on the spot. This window cannot be resized, so its
        // check covers the initial size of a fixed window beside a resizable one.
        auto fixed = open_loaded(app, [] {
            auto splash = window_options("splash", platform::AppAsset{"/index.html"});
            splash.inner_size = {520, 380};
            splash.resizable = false;
            return splash;
        }());
        ASSERT_TRUE(main && fixed);
        using Size = util::Result<platform::Size>;
        EXPECT_TRUE(probe::pump_until([&] { return probe::inner_size(*main) == Size({700, 500}); }));
        EXPECT_TRUE(probe::pump_until([&] { return probe::inner_size(*fixed) == Size({520, 380}); }));
        ASSERT_TRUE(main->set_size({900, 650}));
        ASSERT_TRUE(main->center());
        EXPECT_TRUE(probe::pump_until([&] { return probe::inner_size(*main) == Size({900, 650}); }));
        // Below the 600 by 400 minimum in both directions. The exact result is left open, so the
        // test pauses and then checks the lower bounds instead of polling for one size.
        ASSERT_TRUE(main->set_size({100, 100}));
        probe::pump_for(300ms);
        auto small = probe::inner_size(*main);
        ASSERT_TRUE(small);
        EXPECT_GE(small->width, 600);
        EXPECT_GE(small->height, 400);
    });
    ASSERT_TRUE(status) << status.error();
}

TEST(PlatformWindows, AnEndedWebProcessIsReportedAndAReloadBringsThePageBack) {
    Session session;
    std::vector<platform::WebProcessEnd> ended;
    auto status = session.run([&](platform::App& app) {
        auto options = window_options("splash", platform::AppAsset{"/index.html"});
        options.on_web_process_terminated = [&](platform::WebProcessEnd why) { ended.push_back(why); };
        auto loads = std::make_shared<Loads>();
        auto page = open_loaded(app, std::move(options), loads);
        ASSERT_TRUE(page);
        ASSERT_TRUE(page->terminate_web_process());
        ASSERT_TRUE(probe::pump_until([&] { return !ended.empty(); }));
        ASSERT_TRUE(page->reload());
        // open_loaded already counted one finished load, so the second is the reload's.
        EXPECT_TRUE(probe::pump_until([&] { return loads->finished >= 2; }));
        // Reads an element's text to show that the document itself is back, not merely that a load
        // event came.
        EXPECT_EQ(page_value(*page, "return document.getElementById('quit').textContent;"), "Quit");
    });
    ASSERT_TRUE(status) << status.error();
    // Comparing the whole list also demands that the end was reported just once.
    EXPECT_EQ(ended, std::vector<platform::WebProcessEnd>{platform::WebProcessEnd::Requested});
}

// The web processes of this test program, the application's own.
std::size_t web_processes() {
    // Linux keeps at most 15 characters of a process name, so the 16 letters of WebKitWebProcess
    // lose their last one. Writing the name in full would match nothing.
    return testing_support::live_children(::getpid(), "WebKitWebProces").size();
}

// Prepares a view for "main" and waits for its web process; answers how many web processes there were
// before it, or nothing when its process did not come up.
std::optional<std::size_t> prepare_main(platform::App& app) {
    // Counted before the view is prepared; counted afterwards, the new process might already be
    // included and the wait for one more would never be met.
    const std::size_t before = web_processes();
    app.prepare_view("main");
    if (!probe::pump_until([&] { return web_processes() == before + 1; })) return std::nullopt;
    return before;
}

// A view prepared for "main" starts its web process at once; the main window takes it and its first page
// loads there: one load, the init script in it, nothing before it in the history and no further process.
// Any other window builds its own view.
TEST(PlatformWindows, APreparedViewIsTakenByItsWindowAndItsProcessServesThePage) {
    // The counts tell the views apart. With none running before, the prepared view makes 1, the
    // other window 2, and the main window must leave it at 2; a 3 would mean it had built a view
    // of its own.
    PageServer server(console_pages());
    Session session;
    auto status = session.run([&](platform::App& app) {
        const auto before = prepare_main(app);
        ASSERT_TRUE(before) << "the prepared view starts its web process without a window";
        // The wait in prepare_main ends as soon as the count fits; this pause catches a further
        // process that starts a little later.
        probe::pump_for(300ms);
        EXPECT_EQ(web_processes(), *before + 1);

        // Opened while the prepared view is waiting: its label is not "main", so it must leave
        // that view alone and add a process.
        auto other = open_loaded(
            app, window_options("quor-mirel-window-0", platform::ExternalUrl{server.url("/popup")}));
        ASSERT_TRUE(other);
        ASSERT_TRUE(probe::pump_until([&] { return web_processes() == *before + 2; }));

        auto options = window_options("main", platform::ExternalUrl{server.url("/")});
        options.init_script = "window.__init = 1;";
        auto loads = std::make_shared<Loads>();
        auto main = open_loaded(app, std::move(options), loads);
        ASSERT_TRUE(main);
        EXPECT_EQ(loads->started, 1);
        EXPECT_EQ(page_value(*main, "return window.sawInit;"), true);
        // A blank page loaded while preparing the view would show up here as an additional history
        // entry.
        EXPECT_EQ(page_value(*main, "return history.length;"), 1);
        probe::pump_for(300ms);
        EXPECT_EQ(web_processes(), *before + 2) << "the page loaded in the prepared view's process";
    });
    ASSERT_TRUE(status) << status.error();
}

TEST(PlatformWindows, ADroppedPreparedViewTakesItsWebProcessAlong) {
    PageServer server(console_pages());
    Session session;
    auto status = session.run([&](platform::App& app) {
        const auto before = prepare_main(app);
        ASSERT_TRUE(before);
        app.drop_prepared_view();
        // Polls for the old count, since a process takes a moment to end after its view is
        // dropped.
        EXPECT_TRUE(probe::pump_until([&] { return web_processes() == *before; }, 10s));
        // The window that would have taken it builds its own view.
        auto main = open_loaded(app, window_options("main", platform::ExternalUrl{server.url("/other")}));
        ASSERT_TRUE(main);
        EXPECT_EQ(page_value(*main, "return location.pathname;"), "/other");
        // One prepared but never taken goes with the loop.
        app.prepare_view("main");
    });
    ASSERT_TRUE(status) << status.error();
}

// Both runs share one Session, hence one data directory, and one server, hence one port. The port
// matters because localStorage belongs to an origin: a new server on another port would find it
// empty.
TEST(PlatformWindows, ConsoleStorageSurvivesARestart) {
    PageServer server(console_pages());
    Session session;
    auto first = session.run([&](platform::App& app) {
        auto page = open_loaded(app, window_options("main", platform::ExternalUrl{server.url("/other")}));
        ASSERT_TRUE(page);
        // Max-Age makes the cookie persistent; without it the cookie would last for the browser
        // session and not be expected in the second run.
        page_value(*page, R"js(localStorage.setItem("kept", "yes");
            document.cookie = "login=token; Max-Age=3600; path=/";)js");
        // Leaves time for the storage to be written before the body returns and the loop ends.
        probe::pump_for(300ms);
    });
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(std::filesystem::exists(session.data().path() / "org.quormirel.QuorMirel" / "webkit"));
    auto second = session.run([&](platform::App& app) {
        auto page = open_loaded(app, window_options("main", platform::ExternalUrl{server.url("/other")}));
        ASSERT_TRUE(page);
        EXPECT_EQ(page_value(*page, "return localStorage.getItem('kept');"), "yes");
        // A page sees a cookie's name and value but not its attributes, so Max-Age and path are
        // absent here.
        EXPECT_EQ(page_value(*page, "return document.cookie;"), "login=token");
    });
    ASSERT_TRUE(second) << second.error();
}

}  // namespace
