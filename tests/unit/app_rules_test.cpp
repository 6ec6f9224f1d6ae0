// The window registry, the last-window rule and the exit events every App shares, seen through the fake
// (the GTK application runs the same code; platform_app_test checks it there).
#include <gtest/gtest.h>

#include <thread>

#include "fake_app.hpp"

namespace {

using platform::RunEventKind;
using testing_support::FakeApp;

void open(FakeApp& app, const std::string& label) {
    platform::WindowOptions options;
    options.label = label;
    ASSERT_TRUE(app.create_window(options)) << label;
}

TEST(AppRules, ALabelIsTakenOnceAndOnlyLiveWindowsAreFound) {
    FakeApp app;
    open(app, "splash");
    open(app, "main");
    platform::WindowOptions again;
    again.label = "main";
    EXPECT_EQ(app.create_window(again).error(), "a window labelled main already exists");
    (void)app.window("main")->destroy();
    EXPECT_EQ(app.window("main"), nullptr);
    ASSERT_EQ(app.windows().size(), 1u);
    EXPECT_EQ(app.windows()[0]->label(), "splash");
    EXPECT_TRUE(app.events().empty());  // the splash is still there
    open(app, "main");
}

TEST(AppRules, TheLastWindowGoingEndsTheLoopUnlessAHandlerPreventsIt) {
    for (bool prevent : {true, false}) {
        SCOPED_TRACE(prevent ? "prevented" : "let go");
        FakeApp app;
        app.on_run_event = [prevent](platform::App&, RunEventKind kind, platform::ExitRequest* request) {
            if (kind == RunEventKind::ExitRequested && prevent) request->prevent();
        };
        open(app, "main");
        (void)app.window("main")->close();
        if (prevent) {
            EXPECT_EQ(app.events(), (std::vector<std::string>{"exit-requested", "exit-prevented"}));
            EXPECT_TRUE(app.dispatch([] {}));
            open(app, "main");
        } else {
            EXPECT_EQ(app.events(), (std::vector<std::string>{"exit-requested", "exiting"}));
            EXPECT_EQ(app.exit_status(), 0);
            EXPECT_FALSE(app.dispatch([] {}));
            platform::WindowOptions late;
            late.label = "splash";
            EXPECT_EQ(app.create_window(late).error(), "the application is exiting");
        }
    }
}

TEST(AppRules, ExitRaisesItsCodeThenExitingAndTakesEveryWindow) {
    FakeApp app;
    bool prevented_anyway = false;
    app.on_run_event = [&](platform::App&, RunEventKind kind, platform::ExitRequest* request) {
        // An exit with a code goes ahead even when a handler tries to keep it.
        if (kind == RunEventKind::ExitRequested && request) {
            request->prevent();
            prevented_anyway = true;
        }
    };
    open(app, "splash");
    open(app, "main");
    std::thread([&app] { app.exit(3); }).join();
    EXPECT_TRUE(app.events().empty());  // the exit happens on the loop
    app.run_pending();
    EXPECT_TRUE(prevented_anyway);
    EXPECT_EQ(app.events(), (std::vector<std::string>{"exit-requested 3", "exit-prevented", "exiting"}));
    EXPECT_EQ(app.exit_status(), 3);
    EXPECT_EQ(app.exit_codes(), std::vector<int>{3});
    EXPECT_TRUE(app.windows().empty());
    for (const auto& window : app.created())
        EXPECT_TRUE(window->destroyed()) << window->label();
    // A second exit changes nothing.
    app.exit(4);
    app.run_pending();
    EXPECT_EQ(app.exit_status(), 3);
}

}  // namespace
