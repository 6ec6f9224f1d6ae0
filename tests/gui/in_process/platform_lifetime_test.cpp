// Windows that go are freed: every web view and toplevel window the application makes, for the main
// window, console windows, a page's own new windows, status views and prepared views, is finalized once it is
// closed, destroyed, dropped or replaced, and so is what WebKit builds into each view. Counted on the
// GObjects themselves as they are made and finalized.
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <string>

#include "entry/session.hpp"
#include "free_port.hpp"
#include "live_session.hpp"
#include "platform_test_support.hpp"
#include "supervisor/supervisor.hpp"
#include "supervisor_peer.hpp"

namespace {

using namespace gui_test;
using testing_support::console_up;
using testing_support::server_pid;

// A class whose instances are counted, with the hooks it had.
struct Watched {
    GType type = 0;
    void (*constructed)(GObject*) = nullptr;
    void (*finalize)(GObject*) = nullptr;
    int live = 0;
};

// How many objects of a few classes live in this process: web views, plain toplevel windows, and the text
// views WebKit builds into every web view for its key bindings. Each class's constructed and finalize hooks
// are wrapped, so what is built anywhere is seen as it is made and as it is freed. (A weak reference would
// not do: it fires as a widget is destroyed, even while something still holds it.)
class LiveObjects {
  public:
    enum Kind { View, Window, TextView, Kinds };

    static void install() {
        static const bool once = [] {
            watch(View, WEBKIT_TYPE_WEB_VIEW);
            watch(Window, GTK_TYPE_WINDOW);
            watch(TextView, GTK_TYPE_TEXT_VIEW);
            return true;
        }();
        (void)once;
    }
    static int live(Kind kind) { return classes_[kind].live; }

  private:
    static void watch(Kind kind, GType type) {
        auto* klass = G_OBJECT_CLASS(g_type_class_ref(type));
        classes_[kind] = Watched{type, klass->constructed, klass->finalize, 0};
        klass->constructed = [](GObject* object) {
            Watched& watched = of(object);
            watched.constructed(object);
            // Dialogs, menus and tooltips have classes of their own; the application's windows are plain.
            if (G_OBJECT_TYPE(object) == watched.type) ++watched.live;
        };
        klass->finalize = [](GObject* object) {
            Watched& watched = of(object);
            if (G_OBJECT_TYPE(object) == watched.type) --watched.live;
            watched.finalize(object);
        };
    }
    // The nearest watched class of `object`'s: its subclasses run the hooks they inherited.
    static Watched& of(GObject* object) {
        for (GType type = G_OBJECT_TYPE(object); type; type = g_type_parent(type))
            for (Watched& watched : classes_)
                if (watched.type == type) return watched;
        std::abort();
    }

    static inline Watched classes_[Kinds];
};

// What lives now, to compare with what lived before.
struct Census {
    int views = LiveObjects::live(LiveObjects::View);
    int windows = LiveObjects::live(LiveObjects::Window);
    int text_views = LiveObjects::live(LiveObjects::TextView);
    bool operator==(const Census&) const = default;
};

void PrintTo(const Census& census, std::ostream* out) {
    *out << census.views << " web views, " << census.windows << " windows, " << census.text_views
         << " text views";
}

const char* kMainPage = "<!doctype html><title>Main</title><p>main</p>";

// The main window opens and closes many times, each time in the view prepared for it after another prepared
// view was replaced; a console window, a page's own new window and a status view go with it; a prepared view
// is dropped, or left for the next round to replace. Afterwards as many views, windows and their parts are
// alive as before.
TEST(PlatformLifetime, ClosedWindowsAndDroppedPreparedViewsAreFinalized) {
    LiveObjects::install();
    PageServer server({{"/", kMainPage}, {"/popup", "<!doctype html><title>Popup</title>"}});
    Session session;
    // Closing the last window would end the loop.
    session.on_exit_request = [](platform::ExitRequest& request) {
        if (!request.code()) request.prevent();
    };
    auto status = session.run([&](platform::App& app) {
        const Census before;
        for (int cycle = 0; cycle < 6; ++cycle) {
            SCOPED_TRACE("cycle " + std::to_string(cycle));
            // A view prepared and replaced by another before the window takes it.
            app.prepare_view("main");
            app.prepare_view("main");
            std::shared_ptr<platform::Window> popup;
            auto options = window_options("main", platform::ExternalUrl{server.url("/")});
            options.init_script = "window.__init = 1;";
            options.console = platform::ConsoleChrome{};
            options.on_new_window =
                [&](const platform::NewWindowRequest& request) -> std::shared_ptr<platform::Window> {
                auto own = window_options("quor-mirel-window-1", platform::ExternalUrl{request.url});
                own.opener = request.opener;
                auto created = app.create_window(std::move(own));
                popup = created ? *created : nullptr;
                return popup;
            };
            auto main = open_loaded(app, std::move(options));
            ASSERT_TRUE(main);
            auto console = open_loaded(
                app, window_options("quor-mirel-window-0", platform::ExternalUrl{server.url("/popup")}));
            ASSERT_TRUE(console);
            auto status_view = open_loaded(app, window_options("splash", platform::AppAsset{"/index.html"}));
            ASSERT_TRUE(status_view);
            EXPECT_EQ(page_value(*main, "return window.open('/popup') !== null;"), true);
            ASSERT_TRUE(probe::pump_until([&] { return popup != nullptr; }));

            // One prepared and dropped, one left for the next cycle's first to replace.
            if (cycle % 2 == 0) {
                app.prepare_view("main");
                app.drop_prepared_view();
            } else {
                app.prepare_view("main");
            }
            ASSERT_TRUE(popup->close());
            ASSERT_TRUE(console->close());
            ASSERT_TRUE(status_view->destroy());
            ASSERT_TRUE(main->close());
            popup.reset();
            console.reset();
            status_view.reset();
            main.reset();
            ASSERT_TRUE(probe::pump_until([&] { return app.windows().empty(); }));
        }
        app.drop_prepared_view();
        probe::pump_until([&] { return Census() == before; }, 10s);
        EXPECT_EQ(Census(), before);
    });
    ASSERT_TRUE(status) << status.error();
}

// The shell's own session with the real server: each time the server is killed, the console windows close,
// the status view comes up, and Retry brings back a main window in a prepared view. Once the console is back,
// as many views, windows and their parts are alive as the first time it was up.
TEST(PlatformLifetime, RetriedConsolesLeaveNoViewOrWindowBehind) {
    LiveObjects::install();
    Session session;
    std::unique_ptr<entry::Session> shell;
    session.commands = [&shell](platform::App& app, std::string_view name, const nlohmann::json& args) {
        return shell ? shell->command(app, name, args) : std::nullopt;
    };
    auto status = session.run([&](platform::App& app) {
        Timings timings;
        // Retry is the only way back: an automatic restart never races it.
        timings.first_restart_delay = std::chrono::minutes(10);
        shell = testing_support::live_session(app, session.data().path(), timings);
        auto sup = shell->supervisor();
        ASSERT_TRUE(probe::pump_until([&] { return console_up(app, *sup); }, 30s)) << "no console";
        // The splash's view may outlive its window for a moment: the baseline is the console's alone.
        probe::pump_until(
            [] {
                const Census now;
                return now.views <= now.windows;
            },
            10s);
        const Census before;
        for (int cycle = 1; cycle <= 5; ++cycle) {
            SCOPED_TRACE("cycle " + std::to_string(cycle));
            const pid_t server = server_pid(*sup);
            ASSERT_GT(server, 0);
            ASSERT_EQ(::kill(server, SIGKILL), 0);
            ASSERT_TRUE(probe::pump_until(
                [&] {
                    auto splash = app.window("splash");
                    if (!splash) return false;
                    auto shown = probe::eval_json(
                        *splash,
                        "var r = document.getElementById('retry'); return !!(r && window.quormirelSetStatus);",
                        2s);
                    return shown && *shown == "true" && !app.window("main");
                },
                20s));
            ASSERT_TRUE(probe::eval_json(*app.window("splash"),
                                         "document.getElementById('retry').click(); return true;"));
            ASSERT_TRUE(
                probe::pump_until([&] { return console_up(app, *sup) && server_pid(*sup) != server; }, 30s))
                << "the console did not come back";
        }
        probe::pump_until([&] { return Census() == before; }, 10s);
        EXPECT_EQ(Census(), before);
        sup->shut_down();
        EXPECT_TRUE(probe::pump_until(
            [&] { return testing_support::SupervisorPeer::running_workers(*sup) == 0; }, 20s));
    });
    ASSERT_TRUE(status) << status.error();
}

}  // namespace
