// The GTK application: the event loop and work handed to it, how the loop ends, windows by label, dialogs and
// the application's directories.
#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/gtk/web_window.hpp"
#include "platform/manifest.hpp"
#include "platform_test_support.hpp"

namespace {

using namespace gui_test;

// The bundled page is only there to give the window something to load; no test in this file reads
// its content.
platform::WindowOptions blank(std::string label) {
    return window_options(std::move(label), platform::AppAsset{"/index.html"});
}

TEST(PlatformLoop, WorkFromAnotherThreadRunsOnTheLoopThread) {
    Session session;
    // Atomic because the closures write these on the loop thread while other threads exist. Each
    // run stores the flag before it raises the count, so once the count is 50 the flag holds the
    // last closure's answer.
    std::atomic<bool> ran_on_loop{false};
    std::atomic<int> runs{0};
    auto status = session.run([&](platform::App& app) {
        EXPECT_TRUE(app.on_loop_thread());
        std::thread poster([&] {
            EXPECT_FALSE(app.on_loop_thread());
            for (int i = 0; i < 50; ++i) {
                auto posted = app.dispatch([&] {
                    ran_on_loop = app.on_loop_thread();
                    ++runs;
                });
                EXPECT_TRUE(posted);
            }
        });
        // The script itself runs on the loop thread, so the posted closures get their turn only
        // while this call keeps the loop turning.
        EXPECT_TRUE(probe::pump_until([&] { return runs == 50; }));
        // Joined before the script returns: the thread uses locals of this test by reference, and
        // destroying a thread that is still joinable terminates the process.
        poster.join();
    });
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(ran_on_loop);
}

TEST(PlatformLoop, WorkQueuedWhenTheLoopEndsIsDroppedAndLaterWorkIsRefused) {
    Session session;
    // The closure below takes the only strong reference by move, so the weak one expires exactly
    // when that closure is destroyed. This is how the test tells a dropped closure from a leaked
    // one.
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    std::atomic<bool> ran{false};
    // Stays null unless the script was entered. It is only compared with null after the run, never
    // used to reach the application.
    platform::App* seen = nullptr;
    auto status = session.run([&](platform::App& app) {
        seen = &app;
        app.exit(7);
        // Queued behind the exit: the loop ends first, so this never runs, but its closure is freed.
        ASSERT_TRUE(app.dispatch([&ran, token = std::move(token)] { ran = true; }));
        // The loop need not have ended the moment exit() returns, so this offers empty work until
        // an offer is refused. The result of the wait is not checked here; the next line asks once
        // more and fails if work is still accepted.
        probe::pump_until([&] { return !app.dispatch([] {}); }, 5s);
        EXPECT_FALSE(app.dispatch([] {}));
    });
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, 7);
    EXPECT_FALSE(ran);
    // Not having run is not enough: by the time run() has returned, the queued closure must also
    // have let go of what it captured.
    EXPECT_TRUE(watch.expired());
    EXPECT_NE(seen, nullptr);
}

TEST(PlatformLoop, ExitWithACodeRaisesExitRequestedThenExitingAndRunAnswersTheCode) {
    Session session;
    // Prevents every request, with or without a code, so the run can only end with 3 if the code
    // overrides the handler.
    session.on_exit_request = [](platform::ExitRequest& request) { request.prevent(); };
    auto status = session.run([&](platform::App& app) {
        // With a window still open, the end of the loop comes from the exit call and not from the
        // last window closing. A failed fatal assertion in here leaves the lambda only; the checks
        // after run() still execute.
        ASSERT_TRUE(app.create_window(blank("splash")));
        app.exit(3);
    });
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, 3);
    // An exit with a code goes ahead even when a handler prevents it.
    EXPECT_EQ(session.events(), (std::vector<std::string>{"ready", "exit-requested 3", "exiting"}));
}

TEST(PlatformLoop, LastWindowClosedRequestsAnExitWithoutCodeAndEndsTheLoop) {
    Session session;
    auto status = session.run([&](platform::App& app) {
        auto first = app.create_window(blank("one"));
        auto second = app.create_window(blank("two"));
        ASSERT_TRUE(first && second);
        ASSERT_TRUE((*first)->close());
        // One window is left, so no exit has been requested yet.
        EXPECT_EQ(session.events(), (std::vector<std::string>{"ready"}));
        // Destroying the last window counts just as closing it does: both lead to the request
        // without a code.
        ASSERT_TRUE((*second)->destroy());
        // No pumping in between: the loop must have stopped taking work by the time destroy()
        // returns.
        EXPECT_FALSE(app.dispatch([] {})) << "the loop should have ended";
    });
    ASSERT_TRUE(status) << status.error();
    // A request that carries no code makes run() answer 0, and its event is recorded without a
    // number.
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(session.events(), (std::vector<std::string>{"ready", "exit-requested", "exiting"}));
}

TEST(PlatformLoop, APreventedExitRequestKeepsTheLoopRunning) {
    Session session;
    // Tells the two requests of this test apart: the one raised by the last window closing has no
    // code and is held back, while exit(5) carries one and is let through.
    session.on_exit_request = [](platform::ExitRequest& request) {
        if (!request.code()) request.prevent();
    };
    std::atomic<bool> ran_after{false};
    auto status = session.run([&](platform::App& app) {
        auto only = app.create_window(blank("only"));
        ASSERT_TRUE(only);
        ASSERT_TRUE((*only)->close());
        // Accepted and executed work is the proof that the loop outlived its last window; a loop
        // that had ended would refuse it.
        ASSERT_TRUE(app.dispatch([&] { ran_after = true; }));
        EXPECT_TRUE(probe::pump_until([&] { return ran_after.load(); }));
        EXPECT_TRUE(app.windows().empty());
        app.exit(5);
    });
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, 5);
    // Both requests are recorded, but "exiting" appears once, after the second: a prevented
    // request must not announce the end.
    EXPECT_EQ(session.events(),
              (std::vector<std::string>{"ready", "exit-requested", "exit-requested 5", "exiting"}));
}

TEST(PlatformWindows, ATakenLabelIsRefusedAndTheFirstWindowStays) {
    Session session;
    auto status = session.run([&](platform::App& app) {
        auto first = app.create_window(blank("splash"));
        ASSERT_TRUE(first);
        auto second = app.create_window(blank("splash"));
        ASSERT_FALSE(second);
        EXPECT_NE(second.error().find("splash"), std::string::npos) << second.error();
        // Compares the window objects, so the lookup must give the very window created first and
        // not a newer one under the same label.
        EXPECT_EQ(app.window("splash"), *first);
        EXPECT_EQ(app.windows().size(), 1u);
        EXPECT_TRUE((*first)->set_title("still here"));
        // Gone windows free their label and answer every request with an error.
        ASSERT_TRUE((*first)->destroy());
        EXPECT_FALSE((*first)->show());
        EXPECT_FALSE((*first)->eval("1"));
        // Checks that the result is an error, not that the window is hidden. A hidden window
        // answers with a result that holds false, and such a result counts as true here.
        EXPECT_FALSE((*first)->is_visible());
        EXPECT_EQ(app.window("splash"), nullptr);
    });
    ASSERT_TRUE(status) << status.error();
}

TEST(PlatformWindows, ACloseHandlerThatPreventsKeepsTheWindow) {
    Session session;
    std::atomic<int> asked{0};
    auto status = session.run([&](platform::App& app) {
        auto created = app.create_window(blank("main"));
        ASSERT_TRUE(created);
        auto main = *created;
        // Captured by reference, so switching it later changes the answer of the handler already
        // installed.
        bool allow = false;
        main->set_close_handler([&] {
            ++asked;
            return allow ? platform::CloseDecision::Allow : platform::CloseDecision::Prevent;
        });
        // close() succeeds although the handler says no: its result reports that the request was
        // carried out, not that the window is gone.
        ASSERT_TRUE(main->close());
        EXPECT_EQ(app.window("main"), main);
        EXPECT_EQ(main->is_visible(), util::Result<bool>(true));

        // The window manager's close button goes through the same handler.
        auto* widget = dynamic_cast<platform::gtk::WebWindow&>(*main).widget();
        GdkEvent* event = gdk_event_new(GDK_DELETE);
        // gdk_event_free() releases the event's window, so the event needs a reference of its own.
        // Without it the widget's window would lose one it still relies on.
        event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(widget))));
        // Hands the event to GTK's normal dispatch, which turns it into the window's delete-event
        // signal.
        gtk_main_do_event(event);
        gdk_event_free(event);
        EXPECT_EQ(app.window("main"), main);

        // Destroying is not a close request.
        allow = true;
        auto other = app.create_window(blank("other"));
        ASSERT_TRUE(other);
        (*other)->set_close_handler([&] {
            ADD_FAILURE() << "destroy asked the close handler";
            return platform::CloseDecision::Prevent;
        });
        ASSERT_TRUE((*other)->destroy());
        EXPECT_EQ(app.window("other"), nullptr);

        ASSERT_TRUE(main->close());
        EXPECT_EQ(app.window("main"), nullptr);
    });
    ASSERT_TRUE(status) << status.error();
    // Two refused requests, close() and the delete event, and the allowed close() at the end make
    // 3. Destroying the other window adds none.
    EXPECT_EQ(asked, 3);
}

TEST(PlatformWindows, StateQueriesFromAnotherThreadGoThroughTheLoop) {
    Session session;
    auto status = session.run([&](platform::App& app) {
        auto shown = app.create_window(blank("shown"));
        auto options = blank("hidden");
        options.visible = false;
        auto hidden = app.create_window(std::move(options));
        ASSERT_TRUE(shown && hidden);
        ASSERT_TRUE((*shown)->focus());
        // Focus is granted by the window system some time after the request, so it has to be
        // waited for. An error counts as not focused and keeps the wait going.
        EXPECT_TRUE(probe::pump_until([&] { return (*shown)->is_focused().value_or(false); }));

        // Plain variables written by the asking thread. They are read here only after the join,
        // which makes those writes visible to this thread.
        util::Result<bool> shown_visible, hidden_visible, focused, minimized, gone;
        std::atomic<bool> done{false};
        std::thread asker([&] {
            shown_visible = (*shown)->is_visible();
            hidden_visible = (*hidden)->is_visible();
            focused = (*shown)->is_focused();
            minimized = (*shown)->is_minimized();
            done = true;
        });
        // The loop has to keep turning while the other thread asks, because its queries are
        // answered through the loop. Joining at once would leave them without an answer.
        EXPECT_TRUE(probe::pump_until([&] { return done.load(); }));
        asker.join();
        EXPECT_EQ(shown_visible, util::Result<bool>(true));
        EXPECT_EQ(hidden_visible, util::Result<bool>(false));
        EXPECT_EQ(focused, util::Result<bool>(true));
        EXPECT_EQ(minimized, util::Result<bool>(false));

        ASSERT_TRUE(probe::iconify(**shown));
        EXPECT_TRUE(probe::pump_until([&] { return (*shown)->is_minimized().value_or(false); }));
        ASSERT_TRUE((*shown)->show());
        // The fallback is true here and false in the wait above, so that in both an error means
        // "not there yet" and cannot end the wait as a success.
        EXPECT_TRUE(probe::pump_until([&] { return !(*shown)->is_minimized().value_or(true); }));

        ASSERT_TRUE((*hidden)->destroy());
        // Reset before the second thread starts; otherwise the wait below would end at once on the
        // first thread's signal.
        done = false;
        std::thread late([&] {
            gone = (*hidden)->is_visible();
            done = true;
        });
        EXPECT_TRUE(probe::pump_until([&] { return done.load(); }));
        late.join();
        // The shared pointer keeps the object usable after destroy(), so the late query must come
        // back with an error instead of a state.
        EXPECT_FALSE(gone);
    });
    ASSERT_TRUE(status) << status.error();
}

// The open message dialog, found among the toplevels.
GtkDialog* open_dialog() {
    // Null when no dialog is showing. If several were visible the last in the list would win, so
    // the test below has each dialog answered before it opens the next.
    GtkDialog* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* item = all; item; item = item->next)
        if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            found = GTK_DIALOG(item->data);
    // Only the list belongs to the caller; the windows in it are not referenced and must not be
    // released.
    g_list_free(all);
    return found;
}

TEST(PlatformDialogs, TheAnswerRunsOnceOnAThreadOfItsOwn) {
    Session session;
    // Guards the answers, which are added on a thread other than the loop's while the loop thread
    // polls their number.
    std::mutex mutex;
    std::vector<std::pair<bool, bool>> answers;  // confirmed, on the loop thread
    auto record = [&](platform::App& app) {
        return [&](bool confirmed) {
            std::lock_guard lock(mutex);
            answers.emplace_back(confirmed, app.on_loop_thread());
        };
    };
    auto count = [&] {
        std::lock_guard lock(mutex);
        return answers.size();
    };
    auto status = session.run([&](platform::App& app) {
        auto main = app.create_window(blank("main"));
        ASSERT_TRUE(main);
        auto other = app.create_window(blank("splash"));
        ASSERT_TRUE(other);
        app.message_dialog({"Quit?", "Two sessions run.", "Quit", "Cancel", true, false, ""}, record(app));
        GtkDialog* dialog = nullptr;
        // The dialog need not be up when message_dialog() returns. The condition stores what it
        // finds, so the pointer is set once the wait succeeds.
        ASSERT_TRUE(probe::pump_until([&] { return (dialog = open_dialog()) != nullptr; }));
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Quit?");
        // Asked for no window in particular, the dialog stands alone: neither modal nor attached,
        // although two windows are open.
        EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(dialog)));
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), nullptr);
        gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
        EXPECT_TRUE(probe::pump_until([&] { return count() == 1; }));

        // A question of one window: on it and modal to it, its confirming button marked as the one that
        // ends something, Cancel still the default.
        app.message_dialog({"Quit?", "Again.", "Quit", "Cancel", true, true, "main"}, record(app));
        ASSERT_TRUE(probe::pump_until([&] { return (dialog = open_dialog()) != nullptr; }));
        auto* main_widget = std::dynamic_pointer_cast<platform::gtk::WebWindow>(*main)->widget();
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), main_widget);
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
        // Modal to that window only: another window of the shell is not held by it.
        auto* other_widget = std::dynamic_pointer_cast<platform::gtk::WebWindow>(*other)->widget();
        EXPECT_EQ(gtk_window_get_group(GTK_WINDOW(dialog)), gtk_window_get_group(main_widget));
        // GTK limits a modal window's grab to its window group. Sharing the group with the parent
        // blocks the parent, and a different group leaves the other window usable.
        EXPECT_NE(gtk_window_get_group(GTK_WINDOW(dialog)), gtk_window_get_group(other_widget));
        GtkWidget* confirm = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_ACCEPT);
        GtkWidget* cancel = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_CANCEL);
        EXPECT_TRUE(gtk_style_context_has_class(gtk_widget_get_style_context(confirm), "destructive-action"));
        EXPECT_FALSE(gtk_style_context_has_class(gtk_widget_get_style_context(cancel), "destructive-action"));
        EXPECT_TRUE(gtk_widget_has_default(cancel));
        // The response GTK gives when a dialog is closed through its frame. It must count as not
        // confirmed, the same as Cancel.
        gtk_dialog_response(dialog, GTK_RESPONSE_DELETE_EVENT);
        EXPECT_TRUE(probe::pump_until([&] { return count() == 2; }));

        // Still open when the loop ends: answered "not confirmed". A parent that is gone makes it one of its
        // own.
        app.message_dialog({"Quit?", "Left open.", "Quit", "Cancel", true, true, "gone"}, record(app));
        ASSERT_TRUE(probe::pump_until([] { return open_dialog() != nullptr; }));
    });
    ASSERT_TRUE(status) << status.error();
    // In order: accepted, closed by its frame, still open at the end. The second value is false
    // each time because no answer may run on the loop thread. The third must have arrived by the
    // time run() returns.
    EXPECT_EQ(answers, (std::vector<std::pair<bool, bool>>{{true, false}, {false, false}, {false, false}}));
}

TEST(PlatformDirectories, DataDirectoryIsTheIdentifierUnderTheUserDataHome) {
    Session session;
    auto status = session.run([&](platform::App& app) {
        auto data = app.data_dir();
        ASSERT_TRUE(data) << data.error();
        EXPECT_EQ(*data, session.data().path() / std::string(manifest::kIdentifier));
        // The test binary has no libexec directory beside it.
        EXPECT_FALSE(app.resource_dir());
    });
    ASSERT_TRUE(status) << status.error();
}

TEST(PlatformIdentity, WindowsCarryTheIdentifierAsProgramClassAndAnIcon) {
    Session session;
    auto status = session.run([&](platform::App&) {
        // The temporary string lives to the end of the whole statement, so its characters are
        // still valid during the comparison.
        EXPECT_STREQ(g_get_prgname(), std::string(manifest::kIdentifier).c_str());
        EXPECT_STREQ(gdk_get_program_class(), std::string(manifest::kIdentifier).c_str());
        // The themed icon when installed, else the picture from the source tree.
        const char* themed = gtk_window_get_default_icon_name();
        GList* pictures = gtk_window_get_default_icon_list();
        // The null check comes first because a string cannot be built from a null name. A non-null
        // list means at least one picture is set.
        EXPECT_TRUE((themed && std::string(themed) == manifest::kIdentifier) || pictures);
        // Frees the list alone; the pictures stay with GTK.
        g_list_free(pictures);
    });
    ASSERT_TRUE(status) << status.error();
}

}  // namespace
