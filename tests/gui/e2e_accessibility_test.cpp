// What a screen reader reads of the shipped shell, through AT-SPI on an accessibility bus of the test's own:
// the application's name, the status page's live status line, its document language, the focus on a
// failure's first button, and where the buttons are at large text scales.
#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "desktop.hpp"
#include "e2e.hpp"
#include "process.hpp"
#include "temp_dir.hpp"

using namespace testing_support;
using namespace testing_support::e2e;

namespace {

// An accessibility bus (at-spi-bus-launcher and the registry it starts) on the private desktop; the test
// process reads it through libatspi.
class AccessibilityBus {
  public:
    explicit AccessibilityBus(const PrivateDesktop& desktop)
        : launcher_({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, desktop.env()) {
        ::setenv("DISPLAY", desktop.display().c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", desktop.bus_address().c_str(), 1);
        ::unsetenv("AT_SPI_BUS_ADDRESS");
    }
    bool ready() {
        // The launcher answers for the bus on the session bus once it is up.
        return eventually(
                   [&] {
                       return run_tool({"dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                                        "/org/a11y/bus", "org.a11y.Bus.GetAddress"},
                                       environment_with({{"DBUS_SESSION_BUS_ADDRESS",
                                                          ::getenv("DBUS_SESSION_BUS_ADDRESS")}}),
                                       5s)
                                  .status == 0;
                   },
                   10s) &&
               atspi_init() >= 0;
    }

  private:
    Process launcher_;
};

struct Node {
    AtspiAccessible* object = nullptr;  // a reference of our own
    Node() = default;
    explicit Node(AtspiAccessible* adopted) : object(adopted) {}
    Node(const Node& other)
        : object(other.object ? static_cast<AtspiAccessible*>(g_object_ref(other.object)) : nullptr) {}
    Node& operator=(Node other) {
        std::swap(object, other.object);
        return *this;
    }
    ~Node() {
        if (object) g_object_unref(object);
    }
    explicit operator bool() const { return object != nullptr; }
};

std::string text_of(gchar* owned) {
    std::string text = owned ? owned : "";
    g_free(owned);
    return text;
}
std::string name(const Node& n) {
    return text_of(atspi_accessible_get_name(n.object, nullptr));
}
AtspiRole role(const Node& n) {
    return atspi_accessible_get_role(n.object, nullptr);
}
std::string attribute(const Node& n, const char* key) {
    GHashTable* attributes = atspi_accessible_get_attributes(n.object, nullptr);
    if (!attributes) return {};
    const auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, key));
    std::string text = value ? value : "";
    g_hash_table_unref(attributes);
    return text;
}
bool has_state(const Node& n, AtspiStateType state) {
    AtspiStateSet* set = atspi_accessible_get_state_set(n.object);
    const bool has = set && atspi_state_set_contains(set, state);
    if (set) g_object_unref(set);
    return has;
}
std::vector<Node> children(const Node& n) {
    std::vector<Node> all;
    const gint count = atspi_accessible_get_child_count(n.object, nullptr);
    for (gint i = 0; i < count; ++i)
        if (auto* child = atspi_accessible_get_child_at_index(n.object, i, nullptr)) all.emplace_back(child);
    return all;
}
// The first node below `root` (itself included) that `match` accepts, depth first.
std::optional<Node> find(const Node& root, const std::function<bool(const Node&)>& match, int depth = 0) {
    if (match(root)) return root;
    if (depth > 40) return std::nullopt;
    for (const auto& child : children(root))
        if (auto found = find(child, match, depth + 1)) return found;
    return std::nullopt;
}
std::string text_attribute(const Node& n, const char* key) {
    AtspiText* text = atspi_accessible_get_text_iface(n.object);
    if (!text) return {};
    GHashTable* attributes = atspi_text_get_default_attributes(text, nullptr);
    g_object_unref(text);
    if (!attributes) return {};
    const auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, key));
    std::string found = value ? value : "";
    g_hash_table_unref(attributes);
    return found;
}
std::string content(const Node& n) {
    AtspiText* text = atspi_accessible_get_text_iface(n.object);
    if (!text) return {};
    std::string all = text_of(atspi_text_get_text(text, 0, -1, nullptr));
    g_object_unref(text);
    return all;
}
struct Extents {
    int x = 0, y = 0, width = 0, height = 0;
};
std::optional<Extents> extents(const Node& n) {
    AtspiComponent* component = atspi_accessible_get_component_iface(n.object);
    if (!component) return std::nullopt;
    AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr);
    g_object_unref(component);
    if (!rect) return std::nullopt;
    Extents e{rect->x, rect->y, rect->width, rect->height};
    g_free(rect);
    return e;
}
bool inside(const Extents& inner, const Extents& outer) {
    return inner.width > 0 && inner.height > 0 && inner.x >= outer.x && inner.y >= outer.y &&
           inner.x + inner.width <= outer.x + outer.width && inner.y + inner.height <= outer.y + outer.height;
}
std::ostream& operator<<(std::ostream& os, const Extents& e) {
    return os << e.width << "x" << e.height << "+" << e.x << "+" << e.y;
}
void dump(const Node& n, std::string& out, int depth = 0) {
    if (depth > 40) return;
    out += std::string(depth * 2, ' ') + text_of(atspi_accessible_get_role_name(n.object, nullptr)) + " \"" +
           name(n) + "\" live=" + attribute(n, "live") + "\n";
    for (const auto& child : children(n))
        dump(child, out, depth + 1);
}

// The application named `app_name` on the accessibility bus, as the registry lists it.
std::optional<Node> application(const std::string& app_name) {
    Node desktop(atspi_get_desktop(0));
    for (const auto& app : children(desktop)) {
        atspi_accessible_clear_cache(app.object);
        if (name(app) == app_name) return app;
    }
    return std::nullopt;
}

std::vector<std::string> application_names() {
    std::vector<std::string> names;
    Node desktop(atspi_get_desktop(0));
    for (const auto& app : children(desktop))
        names.push_back(name(app));
    return names;
}

// The shell as the accessibility bus shows it, on a desktop of its own; `ready` until the status page's
// tree is there.
class Reader {
  public:
    explicit Reader(EnvChanges env) : bus_(desktop_), ready_(bus_.ready()) {
        env["NO_AT_BRIDGE"] = std::nullopt;  // the headless desktop turns the bridge off for every other test
        shell_.emplace(desktop_, with_env(env));
    }
    PrivateDesktop& desktop() { return desktop_; }
    ShellProcess& shell() { return *shell_; }
    bool bus_ready() const { return ready_; }
    // The application called "Quor Mirel" on the bus, within `timeout`.
    std::optional<Node> app(std::chrono::milliseconds timeout = 20s) {
        std::optional<Node> found;
        eventually([&] { return (found = application("Quor Mirel")).has_value(); }, timeout);
        return found;
    }
    // The first node of the application that `match` accepts, within `timeout`; the tree is read afresh
    // each time.
    std::optional<Node> wait_for(const Node& app, const std::function<bool(const Node&)>& match,
                                 std::chrono::milliseconds timeout = 20s) {
        std::optional<Node> found;
        eventually(
            [&] {
                atspi_accessible_clear_cache(app.object);
                return (found = find(app, match)).has_value();
            },
            timeout, 100ms);
        return found;
    }
    std::string tree(const Node& app) {
        std::string out;
        dump(app, out);
        return out;
    }

  private:
    PrivateDesktop desktop_;
    AccessibilityBus bus_;
    bool ready_;
    std::optional<ShellProcess> shell_;
};

bool is_status_line(const Node& n) {
    return attribute(n, "id") == "status";
}

struct LanguageCase {
    const char* language;  // LANGUAGE for the shell
    const char* tag;       // the page's language
    const char* starting;  // the status line while the server starts
};

void PrintTo(const LanguageCase& c, std::ostream* os) {
    *os << c.language;
}

class AccessibleStatusPage : public testing::TestWithParam<LanguageCase> {};

}  // namespace

TEST_P(AccessibleStatusPage, TheApplicationIsNamedAndTheStatusLineIsALiveRegionInTheUiLanguage) {
    const auto& c = GetParam();
    Reader reader({{"QUOR_COMPANION_NO_LISTENING_EVENT", "1"}, {"LANGUAGE", c.language}});
    ASSERT_TRUE(reader.bus_ready());
    auto app = reader.app();
    ASSERT_TRUE(app) << testing::PrintToString(application_names()) << reader.shell().err();
    const auto status = reader.wait_for(
        *app, [&](const Node& n) { return is_status_line(n) && text_attribute(n, "language") == c.tag; });
    ASSERT_TRUE(status) << reader.tree(*app);
    EXPECT_EQ(role(*status), ATSPI_ROLE_STATUS_BAR);
    EXPECT_EQ(attribute(*status, "live"), "polite");
    EXPECT_EQ(content(*status), c.starting);
    // The window keeps its own name.
    const auto frame = find(*app, [](const Node& n) { return role(n) == ATSPI_ROLE_FRAME; });
    ASSERT_TRUE(frame);
    EXPECT_EQ(name(*frame), "Quor Mirel");
}

INSTANTIATE_TEST_SUITE_P(Languages, AccessibleStatusPage,
                         testing::Values(LanguageCase{"en_US", "en", "Starting Quor Mirel…"},
                                         LanguageCase{"zh_CN", "zh-Hans", "正在启动 Quor Mirel…"},
                                         LanguageCase{"zh_TW", "zh-Hant", "正在啟動 Quor Mirel…"}),
                         [](const auto& param_info) { return std::string(param_info.param.language); });

// A failure interrupts: the status line becomes an alert, and the focus is on Retry, so Return retries.
TEST(E2eAccessibility, AFailureIsAnAlertAndPutsTheFocusOnRetry) {
    Reader reader({{"QUOR_COMPANION_HEALTH", "foreign"}, {"LANGUAGE", "en_US"}});
    ASSERT_TRUE(reader.bus_ready());
    auto app = reader.app();
    ASSERT_TRUE(app) << testing::PrintToString(application_names()) << reader.shell().err();
    const auto status = reader.wait_for(
        *app, [](const Node& n) { return is_status_line(n) && attribute(n, "live") == "assertive"; });
    ASSERT_TRUE(status) << reader.tree(*app);
    EXPECT_EQ(attribute(*status, "xml-roles"), "alert");
    const auto focused = reader.wait_for(*app, [](const Node& n) {
        return role(n) == ATSPI_ROLE_PUSH_BUTTON && has_state(n, ATSPI_STATE_FOCUSED);
    });
    ASSERT_TRUE(focused) << reader.tree(*app);
    EXPECT_EQ(name(*focused), "Retry");
}

// Open log with no desktop opener to start says why on the page, where the hint was: what a screen reader
// (and a sighted user) gets instead of nothing.
TEST(E2eAccessibility, OpenLogWithoutAnOpenerSaysWhyOnThePage) {
    TempDir bare_path;
    Reader reader(
        {{"QUOR_COMPANION_BIND_FAIL", "in-use"}, {"LANGUAGE", "en_US"}, {"PATH", bare_path.path().string()}});
    ASSERT_TRUE(reader.bus_ready());
    auto app = reader.app();
    ASSERT_TRUE(app) << reader.shell().err();
    ASSERT_TRUE(reader.wait_for(*app, [](const Node& n) {
        return role(n) == ATSPI_ROLE_PUSH_BUTTON && has_state(n, ATSPI_STATE_FOCUSED) && name(n) == "Retry";
    })) << reader.tree(*app);
    const auto splash = splash_window(reader.desktop(), reader.shell());
    ASSERT_TRUE(splash) << reader.shell().err();
    ASSERT_TRUE(press(reader.desktop(), splash->id, tabs_then_return(1)));
    const std::string expected = "Cannot open " + (reader.shell().data_dir() / "quor-mirel.log").string() +
                                 ": No such file or directory (os error 2)";
    EXPECT_TRUE(reader.wait_for(*app, [&](const Node& n) {
        return attribute(n, "id") == "hint" && content(n) == expected;
    })) << reader.tree(*app);
    EXPECT_TRUE(reader.shell().running());
}

// At large text scales the failure page's buttons are all inside the window, in every language: their
// extents as a screen reader (or a magnifier) sees them lie within the page's, and the page's within the
// window's. libatspi keeps to the first accessibility bus it meets, so each case is a test of its own.
struct ScaleCase {
    const char* scale;
    const char* language;
    std::vector<std::string> buttons;
};

void PrintTo(const ScaleCase& c, std::ostream* os) {
    *os << "GDK_DPI_SCALE=" << c.scale << " LANGUAGE=" << c.language;
}

class AccessibleAtTextScale : public testing::TestWithParam<ScaleCase> {};

TEST_P(AccessibleAtTextScale, EveryButtonOfAFailureIsInsideTheWindow) {
    const auto& c = GetParam();
    Reader reader(
        {{"QUOR_COMPANION_HEALTH", "foreign"}, {"LANGUAGE", c.language}, {"GDK_DPI_SCALE", c.scale}});
    ASSERT_TRUE(reader.bus_ready());
    auto app = reader.app();
    ASSERT_TRUE(app) << reader.shell().err();
    // The failure's buttons, once the page shows them.
    ASSERT_TRUE(reader.wait_for(*app, [&](const Node& n) {
        return role(n) == ATSPI_ROLE_PUSH_BUTTON && name(n) == c.buttons[1];
    })) << reader.tree(*app);
    const auto frame = find(*app, [](const Node& n) { return role(n) == ATSPI_ROLE_FRAME; });
    const auto page = find(*app, [](const Node& n) { return role(n) == ATSPI_ROLE_DOCUMENT_WEB; });
    ASSERT_TRUE(frame && page);
    const auto window = extents(*frame);
    const auto viewport = extents(*page);
    ASSERT_TRUE(window && viewport);
    EXPECT_TRUE(inside(*viewport, *window)) << *viewport << " in " << *window;
    for (const auto& label : c.buttons) {
        const auto button =
            find(*app, [&](const Node& n) { return role(n) == ATSPI_ROLE_PUSH_BUTTON && name(n) == label; });
        ASSERT_TRUE(button) << label << "\n" << reader.tree(*app);
        const auto box = extents(*button);
        ASSERT_TRUE(box) << label;
        EXPECT_TRUE(inside(*box, *viewport)) << label << " " << *box << " in " << *viewport;
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, AccessibleAtTextScale,
                         testing::Values(ScaleCase{"1.5", "en_US", {"Retry", "Open log", "Quit"}},
                                         ScaleCase{"1.5", "zh_CN", {"重试", "打开日志", "退出"}},
                                         ScaleCase{"1.5", "zh_TW", {"重試", "開啟日誌", "結束"}},
                                         ScaleCase{"2.0", "en_US", {"Retry", "Open log", "Quit"}},
                                         ScaleCase{"2.0", "zh_CN", {"重试", "打开日志", "退出"}},
                                         ScaleCase{"2.0", "zh_TW", {"重試", "開啟日誌", "結束"}}),
                         [](const auto& param_info) {
                             std::string scale = param_info.param.scale;
                             scale[1] = '_';
                             return "Scale" + scale + "_" + param_info.param.language;
                         });
