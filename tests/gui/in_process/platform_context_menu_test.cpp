// The context menu of real web views, read from WebKit's context-menu signal after the shell has had its say:
// console windows keep only what fits a console, "Inspect Element" only with the developer tools, and status
// views have no menu at all.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/gtk/web_window.hpp"
#include "platform_test_support.hpp"

namespace {

using namespace gui_test;

// Elements at fixed places, so a click lands on a link, an image, a text field or the bare page.
const char* kPage = R"(<!doctype html><html><body style="margin:0">
<a id="link" href="/other" style="position:absolute;left:20px;top:20px;width:200px;height:30px;display:block">a link</a>
<img id="image" style="position:absolute;left:20px;top:80px;width:100px;height:100px" src="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==">
<input id="field" value="some text" style="position:absolute;left:20px;top:200px;width:200px;height:30px">
<script>window.menus = 0; document.addEventListener("contextmenu", function () { window.menus++; });</script>
</body></html>)";

std::string action_name(WebKitContextMenuItem* item) {
    // Separators are sorted out first, as they have no action worth naming; "-" is also what the
    // tidiness check looks for.
    if (webkit_context_menu_item_is_separator(item)) return "-";
    switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
            return "copy";
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
            return "cut";
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
            return "paste";
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            return "select-all";
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
            return "copy-link";
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
            return "copy-image";
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
            return "spelling-guess";
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
            return "reload";
        case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
            return "inspect-element";
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
            return "open-link";
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
            return "open-link-in-new-window";
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
            return "download-link";
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
            return "back";
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
            return "forward";
        case WEBKIT_CONTEXT_MENU_ACTION_STOP:
            return "stop";
        default:
            // An action without a name here still gets a distinct text, so it shows in a failure
            // listing and is refused by the allowed set instead of slipping through.
            return "action " + std::to_string(webkit_context_menu_item_get_stock_action(item));
    }
}

// Every menu WebKit offers the view, item by item, as the handlers before this one left it; none is shown.
struct MenuRecorder {
    // Handlers run in the order they were connected, so a recorder has to be made after the
    // window, when the shell's own handler is in place. The signal keeps a pointer to this object,
    // which therefore must not be moved or copied.
    explicit MenuRecorder(WebKitWebView* view)
        : connection(view, "context-menu", G_CALLBACK(on_menu), this) {}
    static gboolean on_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                            gpointer self) {
        std::vector<std::string> items;
        for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next)
            items.push_back(action_name(WEBKIT_CONTEXT_MENU_ITEM(node->data)));
        static_cast<MenuRecorder*>(self)->menus.push_back(items);
        // TRUE tells WebKit the menu has been dealt with, so nothing pops up and no open menu
        // grabs the pointer during the next click.
        return TRUE;
    }
    // Declared before the connection, so it exists before the first signal can arrive and is
    // destroyed after the connection.
    std::vector<std::vector<std::string>> menus;
    platform::gtk::Connection connection;
};

// A right click as the window system delivers it: press and release of button 3 at (x, y) of the view.
void right_click(WebKitWebView* view, double x, double y) {
    GtkWidget* widget = GTK_WIDGET(view);
    // Null until the widget is realized, so the view must already be in a shown window.
    GdkWindow* window = gtk_widget_get_window(widget);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        // The event owns this reference and gdk_event_free() gives it back, once for the press and
        // once for the release.
        event->button.window = GDK_WINDOW(g_object_ref(window));
        event->button.send_event = TRUE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = x;
        event->button.y = y;
        gdk_window_get_root_coords(window, int(x), int(y), nullptr, nullptr);
        event->button.button = 3;
        // A freshly made event names no device, whereas a real click carries the pointer it came
        // from.
        gdk_event_set_device(event, pointer);
        gtk_widget_event(widget, event);
        gdk_event_free(event);
    }
}

// Null when the window is empty or not a GTK web window. The result carries no ownership, so
// callers hold on to the window while they use the view.
WebKitWebView* view_of(const std::shared_ptr<platform::Window>& window) {
    auto web = std::dynamic_pointer_cast<platform::gtk::WebWindow>(window);
    return web ? web->view() : nullptr;
}

// The menu for a right click at (x, y), or nothing when WebKit offered none within a few seconds.
std::optional<std::vector<std::string>> menu_at(platform::Window& window, MenuRecorder& recorder,
                                                WebKitWebView* view, double x, double y) {
    const auto before = recorder.menus.size();
    // The page must have set window.menus to a number beforehand. The count is taken before the
    // click so that clicks from earlier spots don't matter.
    const auto clicks = page_value(window, "return window.menus;").get<int>();
    right_click(view, x, y);
    // The page sees the click first; the menu, when there is one, comes right after.
    EXPECT_TRUE(
        probe::pump_until([&] { return page_value(window, "return window.menus;") == clicks + 1; }, 5s))
        << "the click did not reach the page";
    // Running out of time is a valid outcome and not a failure here: it is how a view without a
    // menu is recognised, at the cost of the full two seconds.
    probe::pump_until([&] { return recorder.menus.size() > before; }, 2s);
    if (recorder.menus.size() == before) return std::nullopt;
    // A menu that was offered but had no items comes back as an empty list, which is different
    // from no menu at all.
    return recorder.menus.back();
}

// Whatever is not listed fails the check, including known actions such as "open-link", "back" and
// "stop". "inspect-element" is left out because it depends on the developer tools.
const std::set<std::string> kConsoleItems = {
    "copy", "cut", "paste", "select-all", "copy-link", "copy-image", "spelling-guess", "reload", "-"};

// Taking items out of a menu can strand its separators. "copy - reload" passes, while "copy - -
// reload" fails at i = 2, where two separators meet. The emptiness check must stay first, since
// front() and back() need an item.
void expect_tidy(const std::vector<std::string>& items, const std::string& where) {
    ASSERT_FALSE(items.empty()) << where;
    EXPECT_NE(items.front(), "-") << where;
    EXPECT_NE(items.back(), "-") << where;
    for (std::size_t i = 1; i < items.size(); ++i)
        EXPECT_FALSE(items[i] == "-" && items[i - 1] == "-") << where;
}

// A place to click, in coordinates of the view, and the items its menu must have at least; others
// are fine if the allowed set has them.
struct Spot {
    const char* what;
    double x, y;
    std::vector<std::string> must_have;
};
// The points follow the page's fixed layout and must change with it. The link spans 20 to 220
// across and 20 to 50 down, so (60, 35) hits it; (600, 400) lies clear of all elements yet inside
// the 800 by 600 window.
const Spot kSpots[] = {
    {"bare page", 600, 400, {"reload"}},
    {"link", 60, 35, {"copy-link"}},
    {"image", 70, 130, {"copy-image"}},
    {"text field with a selection", 60, 215, {"cut", "copy", "paste", "select-all"}},
};

void check_console_menus(bool devtools) {
    PageServer server({{"/", kPage}, {"/other", "<p>other</p>"}});
    Session session;
    auto status = session.run([&](platform::App& app) {
        auto options = window_options("main", platform::ExternalUrl{server.url("/")});
        options.inner_size = {800, 600};
        // The console options must exist before the next line reaches into them.
        options.console = platform::ConsoleChrome{};
        options.console->devtools = devtools;
        auto console = open_loaded(app, std::move(options));
        ASSERT_TRUE(console);
        probe::pump_for(300ms);
        WebKitWebView* view = view_of(console);
        ASSERT_TRUE(view);
        MenuRecorder recorder(view);
        for (const auto& spot : kSpots) {
            SCOPED_TRACE(spot.what);
            // Cut and copy only apply to a selection, so the field is focused and its text
            // selected before the click. The match is on the spot's description: rewording it
            // there would skip this step.
            if (std::string(spot.what).starts_with("text field"))
                page_value(*console,
                           "var f = document.getElementById('field'); f.focus(); f.select(); return 0;");
            const auto items = menu_at(*console, recorder, view, spot.x, spot.y);
            ASSERT_TRUE(items) << "no menu";
            std::string listing;
            for (const auto& item : *items)
                listing += item + " ";
            expect_tidy(*items, listing);
            for (const auto& item : *items)
                EXPECT_TRUE(kConsoleItems.contains(item) || (devtools && item == "inspect-element"))
                    << item << " in: " << listing;
            for (const auto& item : spot.must_have)
                EXPECT_NE(std::find(items->begin(), items->end(), item), items->end())
                    << item << " missing: " << listing;
            // Works in both directions: the item must be present at every spot with the developer
            // tools and absent at every spot without them.
            EXPECT_EQ(std::find(items->begin(), items->end(), "inspect-element") != items->end(), devtools)
                << listing;
        }
    });
    ASSERT_TRUE(status) << status.error();
}

TEST(PlatformContextMenu, AConsoleKeepsOnlyWhatFitsAConsole) {
    check_console_menus(false);
}

TEST(PlatformContextMenu, DeveloperToolsAddInspectElement) {
    check_console_menus(true);
}

TEST(PlatformContextMenu, StatusViewsHaveNoMenu) {
    Session session;
    auto status = session.run([&](platform::App& app) {
        // No console options are set, which is what makes this a status view as opposed to the
        // windows above.
        auto options = window_options("splash", platform::AppAsset{"/index.html"});
        auto page = open_loaded(app, std::move(options));
        ASSERT_TRUE(page);
        WebKitWebView* view = view_of(page);
        ASSERT_TRUE(view);
        // Installs the click counter that the console test page brings along itself; menu_at()
        // reads it and waits for it to rise.
        page_value(
            *page,
            "window.menus = 0; document.addEventListener('contextmenu', function () { window.menus++; }); return 0;");
        MenuRecorder recorder(view);
        // menu_at() also checks that the click reached the page, so a lost click cannot pass for a
        // missing menu.
        EXPECT_FALSE(menu_at(*page, recorder, view, 260, 60));
    });
    ASSERT_TRUE(status) << status.error();
}

}  // namespace
