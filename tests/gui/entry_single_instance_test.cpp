// Single-instance activation against a real, private session bus.
#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "desktop.hpp"
#include "e2e.hpp"
#include "platform/dbus/single_instance.hpp"

using namespace testing_support;
namespace sid = platform::dbus;

namespace {

// Checks how launches settle over D-Bus which of them is the running instance: a claim ends as
// Primary for the owner of the name, HandedOver for a launch whose arguments were delivered, or
// Unavailable without a usable bus. Typically a test makes a first claim with a callback, then a
// second claim or a hand-built message sent through call_raw, and looks at what Launches recorded.
// Callbacks run while the test thread is blocked in its own call, so the records are locked and
// waited for. The Primary has to stay alive for as long as the name should be owned.
constexpr const char* kId = "org.quormirel.QuorMirel";

// What the running instance was handed.
struct Launches {
    // Guards both vectors, which the callback fills while the test thread waits or reads.
    std::mutex mutex;
    std::condition_variable changed;
    // Arguments first, working directory second. Both vectors grow under one lock, so tokens[i]
    // belongs to seen[i].
    std::vector<std::pair<std::vector<std::string>, std::string>> seen;
    std::vector<platform::LaunchToken> tokens;

    // The returned function keeps a bare this, so the object must outlive the claim that holds it.
    // The tests declare it before the Primary, which is therefore destroyed first.
    sid::SecondLaunch callback() {
        return [this](std::vector<std::string> args, std::string cwd, platform::LaunchToken token) {
            std::lock_guard lock(mutex);
            seen.emplace_back(std::move(args), std::move(cwd));
            tokens.push_back(std::move(token));
            changed.notify_all();
        };
    }
    // Gives up after 5 s with false. More than count launches also satisfy it, so a test that
    // needs an exact number compares the size afterwards. The lock is released on return and has
    // to be taken again for reading.
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return seen.size() >= count; });
    }
};

// Turns a failed claim into a recorded test failure plus an Unavailable, so the caller always has
// a variant to inspect and never dereferences an empty result.
sid::Claim claim_ok(const std::string& address, const std::vector<std::string>& args, const std::string& cwd,
                    sid::SecondLaunch cb = {}, const platform::LaunchToken& token = {}) {
    auto claimed = sid::claim(address, kId, args, cwd, token, std::move(cb));
    EXPECT_TRUE(claimed) << claimed.error();
    return claimed ? std::move(*claimed) : sid::Claim{sid::Unavailable{"claim failed"}};
}

}  // namespace

TEST(SingleInstance, ALaterLaunchHandsItsArgumentsToTheFirst) {
    PrivateBus bus;
    Launches launches;
    auto first = claim_ok(bus.address(), {"shell"}, "/", launches.callback());
    ASSERT_TRUE(std::holds_alternative<sid::Primary>(first));

    // D-Bus strings must be valid UTF-8 and the byte 0xff never occurs in it, so that argument is
    // expected as "bad?", while "ü" passes unchanged.
    auto second = claim_ok(bus.address(), {"shell", "--flag", "ü", "bad\xff"}, "/tmp/somewhere");
    EXPECT_TRUE(std::holds_alternative<sid::HandedOver>(second));
    ASSERT_TRUE(launches.wait_for(1));
    // Declared after the Primary, so the lock is released before the instance is destroyed and a
    // late callback is not left blocked on it.
    std::lock_guard lock(launches.mutex);
    ASSERT_EQ(launches.seen.size(), 1u);
    EXPECT_EQ(launches.seen[0].first, (std::vector<std::string>{"shell", "--flag", "ü", "bad?"}));
    EXPECT_EQ(launches.seen[0].second, "/tmp/somewhere");
}

TEST(SingleInstance, ALaterLaunchHandsOverTheTokensItWasStartedWith) {
    PrivateBus bus;
    Launches launches;
    auto first = claim_ok(bus.address(), {"shell"}, "/", launches.callback());
    ASSERT_TRUE(std::holds_alternative<sid::Primary>(first));

    const std::vector<platform::LaunchToken> cases = {
        {"wayland-token", "x11-id_TIME42"},  // what a launcher on Wayland sets
        {"", "x11-only_TIME7"},              // X11
        {"", ""},                            // a terminal: nothing
        {"bad\xff", ""},                     // no token the desktop made: not sent
    };
    // The claims run one after another, which is why the tokens below can be compared as a
    // sequence.
    for (const auto& token : cases)
        EXPECT_TRUE(
            std::holds_alternative<sid::HandedOver>(claim_ok(bus.address(), {"shell"}, "/", {}, token)));
    ASSERT_TRUE(launches.wait_for(cases.size()));
    std::lock_guard lock(launches.mutex);
    // Four launches give four entries: an unusable token becomes an empty one and does not stop
    // the hand-over.
    EXPECT_EQ(launches.tokens,
              (std::vector<platform::LaunchToken>{
                  {"wayland-token", "x11-id_TIME42"}, {"", "x11-only_TIME7"}, {"", ""}, {"", ""}}));
}

// The answer to `msg`, sent as another program on the bus would send it, over a connection of its own.
struct RawAnswer {
    bool replied = false;
    std::string error_name;  // empty when it replied
    std::string error_message;
};
// Takes over the caller's reference to msg, so a message can be sent only once. Failing to connect
// or register also fills the error fields, so replied being false does not by itself prove that
// the receiver refused.
RawAnswer call_raw(const std::string& address, DBusMessage* msg) {
    RawAnswer answer;
    DBusError err;
    dbus_error_init(&err);
    // A private connection gets a unique name of its own on the bus and may be closed here, which
    // libdbus forbids for a shared one.
    DBusConnection* conn = dbus_connection_open_private(address.c_str(), &err);
    if (conn && dbus_bus_register(conn, &err)) {
        // Blocks for up to 3 s. An error reply gives null and fills err, just as a timeout does.
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(conn, msg, 3000, &err);
        answer.replied = reply != nullptr;
        if (reply) dbus_message_unref(reply);
    }
    if (dbus_error_is_set(&err)) {
        // Copied, because dbus_error_free releases both texts.
        answer.error_name = err.name;
        answer.error_message = err.message ? err.message : "";
    }
    dbus_error_free(&err);
    dbus_message_unref(msg);
    if (conn) {
        // libdbus requires a private connection to be closed before its last reference is dropped.
        dbus_connection_close(conn);
        dbus_connection_unref(conn);
    }
    return answer;
}

// The hand-over as the previous version of the shell spoke it: "Activate" with (as args, s cwd) and no token.
DBusMessage* old_activation(const char* cwd) {
    DBusMessage* msg = dbus_message_new_method_call(kId, "/org/quormirel/QuorMirel",
                                                    "org.quormirel.QuorMirel.SingleInstance", "Activate");
    const char* arg = "shell";
    // For a string array libdbus wants the address of the array pointer, followed by the element
    // count, hence the extra level.
    const char** args = &arg;
    dbus_message_append_args(msg, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &args, 1, DBUS_TYPE_STRING, &cwd,
                             DBUS_TYPE_INVALID);
    return msg;
}

TEST(SingleInstance, AnOlderLaunchIsStillAnsweredWithoutAToken) {
    PrivateBus bus;
    Launches launches;
    auto first = claim_ok(bus.address(), {"shell"}, "/", launches.callback());
    ASSERT_TRUE(std::holds_alternative<sid::Primary>(first));

    const auto answer = call_raw(bus.address(), old_activation("/old"));
    EXPECT_TRUE(answer.replied) << answer.error_message;

    ASSERT_TRUE(launches.wait_for(1));
    std::lock_guard lock(launches.mutex);
    EXPECT_EQ(launches.seen[0].second, "/old");
    EXPECT_TRUE(launches.tokens[0].empty());
}

// A running instance of the previous version: it owns the name and knows only "Activate"; libdbus answers
// anything else with UnknownMethod, as that version did.
class OlderInstance {
  public:
    // Connects, takes the name and only then starts the thread. A failure on the way leaves owned_
    // false and no thread, so a test asks owned() first.
    explicit OlderInstance(const std::string& address) {
        DBusError err;
        dbus_error_init(&err);
        conn_ = dbus_connection_open_private(address.c_str(), &err);
        // Without queueing, a name that is already taken fails the request at once instead of
        // leaving this connection waiting in line.
        if (conn_ && dbus_bus_register(conn_, &err))
            owned_ = dbus_bus_request_name(conn_, kId, DBUS_NAME_FLAG_DO_NOT_QUEUE, &err) ==
                     DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
        dbus_error_free(&err);
        if (!owned_) return;
        // Installed before the thread starts dispatching, so no activation can slip past it.
        dbus_connection_add_filter(conn_, &OlderInstance::filter, this, nullptr);
        thread_ = std::thread([this] {
            // Each round waits at most 50 ms, so stop_ is noticed soon on a quiet bus. A lost
            // connection makes the call return false and ends the loop too.
            while (!stop_ && dbus_connection_read_write_dispatch(conn_, 50)) {
            }
        });
    }
    // The thread is joined first because it uses conn_ until its loop ends.
    ~OlderInstance() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (conn_) {
            dbus_connection_close(conn_);
            dbus_connection_unref(conn_);
        }
    }
    bool owned() const { return owned_; }
    // Hands out a copy, since the dispatch thread may add to the vector later.
    std::vector<std::string> cwds() {
        std::lock_guard lock(mutex_);
        return cwds_;
    }

  private:
    // Runs on thread_; data is the pointer given when the filter was added.
    static DBusHandlerResult filter(DBusConnection* conn, DBusMessage* msg, void* data) {
        auto* self = static_cast<OlderInstance*>(data);
        if (!dbus_message_is_method_call(msg, "org.quormirel.QuorMirel.SingleInstance", "Activate"))
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        char** args = nullptr;
        int count = 0;
        const char* cwd = nullptr;
        // The whole signature is compared first because dbus_message_get_args would accept further
        // arguments after the ones asked for.
        if (!dbus_message_has_signature(msg, "ass") ||
            !dbus_message_get_args(msg, nullptr, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &args, &count,
                                   DBUS_TYPE_STRING, &cwd, DBUS_TYPE_INVALID)) {
            DBusMessage* error = dbus_message_new_error(msg, DBUS_ERROR_INVALID_ARGS, "expected (as, s)");
            dbus_connection_send(conn, error, nullptr);
            dbus_message_unref(error);
            return DBUS_HANDLER_RESULT_HANDLED;
        }
        // The array is an allocated copy that must be freed here, while cwd points into the
        // message and is copied below.
        dbus_free_string_array(args);
        {
            // Recorded before the reply goes out, so a launch that has been answered is already in
            // cwds() and the test can read it without waiting.
            std::lock_guard lock(self->mutex_);
            self->cwds_.emplace_back(cwd);
        }
        DBusMessage* reply = dbus_message_new_method_return(msg);
        dbus_connection_send(conn, reply, nullptr);
        dbus_message_unref(reply);
        return DBUS_HANDLER_RESULT_HANDLED;
    }

    DBusConnection* conn_ = nullptr;
    bool owned_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> cwds_;
};

TEST(SingleInstance, ALaunchWithATokenStillReachesAnOlderInstance) {
    PrivateBus bus;
    OlderInstance older(bus.address());
    ASSERT_TRUE(older.owned());
    // This instance has no method that takes a token, so the launch must fall back to "Activate":
    // the token is lost, the working directory still arrives.
    auto second = claim_ok(bus.address(), {"shell"}, "/from/new", {}, {"token", "id_TIME1"});
    EXPECT_TRUE(std::holds_alternative<sid::HandedOver>(second));
    EXPECT_EQ(older.cwds(), (std::vector<std::string>{"/from/new"}));
}

TEST(SingleInstance, DroppedInstanceGivesTheNameBack) {
    PrivateBus bus;
    auto first = claim_ok(bus.address(), {}, "/");
    ASSERT_TRUE(std::holds_alternative<sid::Primary>(first));
    // Releasing the instance must free the name before reset returns, as the next claim follows
    // without a pause.
    std::get<sid::Primary>(first).instance.reset();

    auto again = claim_ok(bus.address(), {}, "/");
    EXPECT_TRUE(std::holds_alternative<sid::Primary>(again));
}

TEST(SingleInstance, UnreachableOrInvalidBusIsUnavailableAtOnce) {
    for (const char* address : {"unix:path=/nonexistent", "not an address", "unix:", ""}) {
        SCOPED_TRACE(address);
        const auto started = std::chrono::steady_clock::now();
        auto claimed = claim_ok(address, {}, "/");
        ASSERT_TRUE(std::holds_alternative<sid::Unavailable>(claimed));
        EXPECT_FALSE(std::get<sid::Unavailable>(claimed).reason.empty());
        // Far below the 12 s a launch spends on a quitting instance, so a missing bus cannot be
        // mistaken for something worth waiting for.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    }
}

TEST(SingleInstance, ABusThatGoesAwayNeitherCrashesNorHangsTheInstance) {
    auto bus = std::make_unique<PrivateBus>();
    Launches launches;
    auto first = claim_ok(bus->address(), {}, "/", launches.callback());
    ASSERT_TRUE(std::holds_alternative<sid::Primary>(first));
    bus->kill();
    // Gives the instance time to notice the lost connection, so that reset below meets one that is
    // already gone.
    std::this_thread::sleep_for(200ms);

    const auto started = std::chrono::steady_clock::now();
    std::get<sid::Primary>(first).instance.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

// A "Present" call with these arguments, working directory and platform data.
DBusMessage* presentation(const std::vector<std::string>& args, const char* cwd,
                          const std::vector<std::pair<std::string, std::string>>& data) {
    DBusMessage* msg = dbus_message_new_method_call(kId, "/org/quormirel/QuorMirel",
                                                    "org.quormirel.QuorMirel.SingleInstance", "Present");
    // These pointers borrow from args and are needed only until the append has copied the strings
    // into the message.
    std::vector<const char*> ptrs;
    for (const auto& a : args)
        ptrs.push_back(a.c_str());
    const char** array = ptrs.data();
    dbus_message_append_args(msg, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &array, static_cast<int>(ptrs.size()),
                             DBUS_TYPE_STRING, &cwd, DBUS_TYPE_INVALID);
    // dbus_message_append_args cannot write a map, so an iterator continues behind the two
    // arguments already there. The finished signature is "asa{ss}".
    DBusMessageIter iter, dict;
    dbus_message_iter_init_append(msg, &iter);
    dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "{ss}", &dict);
    for (const auto& [key, value] : data) {
        DBusMessageIter entry;
        const char* k = key.c_str();
        const char* v = value.c_str();
        // An entry is a container inside the array and must be closed before the next one opens.
        // Its signature is null because libdbus takes the types from the key and value.
        dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &k);
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &v);
        dbus_message_iter_close_container(&dict, &entry);
    }
    dbus_message_iter_close_container(&iter, &dict);
    return msg;
}

// Any program of the user's can call the running shell: a startup id of 17 MB once made the window system
// end it. What no launch could have brought is refused, and the shell still answers the next launch.
TEST(SingleInstance, TheRunningShellRefusesTokensAndArgumentsBeyondTheBoundsAndKeepsAnswering) {
    PrivateDesktop desktop;
    ShellProcess first(desktop);
    const auto main = e2e::main_window(desktop, first);
    ASSERT_TRUE(main) << first.err();

    const std::vector<std::string> shell = {"shell"};
    // Each row spoils one thing and keeps the rest of its message ordinary. The large ones are 17
    // * 1024 * 1024 = 17,825,792 characters before the ending, and 70 * 1024 = 71,680.
    const struct {
        const char* what;
        // Released by call_raw, so each row can be sent only once.
        DBusMessage* msg;
    } cases[] = {
        {"a startup id of 17 MB",
         presentation(shell, "/", {{"desktop-startup-id", std::string(17 * 1024 * 1024, 'x') + "_TIME0"}})},
        {"an activation token of 5000 bytes",
         presentation(shell, "/", {{"activation-token", std::string(5000, 't')}})},
        {"a token that is not ASCII",
         presentation(shell, "/", {{"activation-token", "jeton-\xc3\xa9t\xc3\xa9"}})},
        {"a token with a control character",
         presentation(shell, "/", {{"desktop-startup-id", "id\x1b[2J_TIME0"}})},
        {"300 arguments", presentation(std::vector<std::string>(300, "a"), "/", {})},
        {"70 KiB of arguments", presentation({"shell", std::string(70 * 1024, 'a')}, "/", {})},
        {"an older launch with 300 arguments",
         [] {
             // "Activate" has no token to check, but its arguments are held to a limit as well.
             DBusMessage* msg = dbus_message_new_method_call(
                 kId, "/org/quormirel/QuorMirel", "org.quormirel.QuorMirel.SingleInstance", "Activate");
             std::vector<const char*> args(300, "a");
             const char** array = args.data();
             const char* cwd = "/";
             dbus_message_append_args(msg, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &array, 300, DBUS_TYPE_STRING,
                                      &cwd, DBUS_TYPE_INVALID);
             return msg;
         }()},
    };
    for (const auto& c : cases) {
        const auto answer = call_raw(desktop.bus_address(), c.msg);
        EXPECT_FALSE(answer.replied) << c.what;
        // The name of the error shows that the shell itself answered; a timeout or a dropped
        // connection would also leave replied false.
        EXPECT_EQ(answer.error_name, DBUS_ERROR_INVALID_ARGS) << c.what << ": " << answer.error_message;
        ASSERT_TRUE(first.running()) << c.what << ": " << first.err();
    }

    // A launch from the dock is still answered: it hands over and leaves.
    ShellProcess::Options again;
    // Same home and same bus as the first shell, as when one user starts the program twice.
    again.home = first.home();
    // Ends in "_TIME0" like two of the refused ids, so that ending is not what got them refused.
    again.env = {{"DESKTOP_STARTUP_ID", "dock-launch-8_TIME0"}};
    ShellProcess second(desktop, again);
    EXPECT_EQ(second.wait_exit(10s), 0) << second.err();
    EXPECT_TRUE(first.running()) << first.err();
    EXPECT_TRUE(e2e::window_exists(desktop, main->id));
}

TEST(SingleInstance, MalformedActivationIsRefusedAndNotPassedOn) {
    PrivateBus bus;
    Launches launches;
    auto first = claim_ok(bus.address(), {}, "/", launches.callback());
    ASSERT_TRUE(std::holds_alternative<sid::Primary>(first));

    DBusMessage* msg = dbus_message_new_method_call(kId, "/org/quormirel/QuorMirel",
                                                    "org.quormirel.QuorMirel.SingleInstance", "Activate");
    const char* only = "just a string";
    // A valid message, but its signature is "s" where "Activate" carries "ass".
    dbus_message_append_args(msg, DBUS_TYPE_STRING, &only, DBUS_TYPE_INVALID);
    const auto answer = call_raw(bus.address(), msg);
    EXPECT_FALSE(answer.replied);
    EXPECT_EQ(answer.error_name, DBUS_ERROR_INVALID_ARGS);

    // A proper activation afterwards still arrives, and is the only one.
    auto second = claim_ok(bus.address(), {"x"}, "/");
    EXPECT_TRUE(std::holds_alternative<sid::HandedOver>(second));
    ASSERT_TRUE(launches.wait_for(1));
    std::lock_guard lock(launches.mutex);
    EXPECT_EQ(launches.seen.size(), 1u);
}

TEST(SingleInstance, NamesComeFromTheIdentifier) {
    EXPECT_EQ(sid::bus_name_for(kId).value_or(""), kId);
    EXPECT_EQ(sid::object_path_for(kId), "/org/quormirel/QuorMirel");
    // Dots become slashes, and the hyphen becomes an underscore because object paths allow only
    // letters, digits and underscores in their elements, while bus names may hold a hyphen.
    EXPECT_EQ(sid::object_path_for("org.my-app.X1"), "/org/my_app/X1");
    // Among these, "nodots" lacks a dot, ":1.5" has the form the bus gives to connections,
    // "org..x" has an empty element and "org.1x.y" has one starting with a digit.
    for (const char* bad : {"", "nodots", ":1.5", "org..x", "org.1x.y"})
        EXPECT_FALSE(sid::bus_name_for(bad)) << bad;
}

TEST(SingleInstance, WithoutAnAddressNoBusIsStarted) {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // A fresh runtime directory holds no bus socket, so with the variable unset there is no
    // address to find.
    TempDir runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    EXPECT_FALSE(sid::session_bus_address());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/x", 1);
    // The address comes back as given, although nothing in this test listens at /x.
    EXPECT_EQ(sid::session_bus_address().value_or(""), "unix:path=/x");
}

// An instance that is quitting refuses the hand-over with an error of its own; the later launch waits until
// the name is free and then owns it.
TEST(SingleInstance, ALaunchRefusedWhileQuittingOwnsTheNameOnceTheInstanceHasGone) {
    PrivateBus bus;
    // Raised by the instance's callback and read on the test thread.
    std::atomic<int> refused{0};
    // Calls claim directly because claim_ok accepts only a SecondLaunch, which returns nothing; a
    // TakeSecondLaunch can return false to refuse the launch.
    auto first =
        sid::claim(bus.address(), kId, {"shell"}, "/", {},
                   sid::TakeSecondLaunch([&](std::vector<std::string>, std::string, platform::LaunchToken) {
                       ++refused;
                       return false;
                   }));
    ASSERT_TRUE(first && std::holds_alternative<sid::Primary>(*first));

    const auto answer = call_raw(bus.address(), old_activation("/old"));
    EXPECT_EQ(answer.error_name, "org.quormirel.QuorMirel.Error.Quitting");

    // Written by the launch thread and read only after join, so it needs no lock.
    std::optional<util::Result<sid::Claim>> later;
    std::thread launch([&] {
        later = sid::claim(bus.address(), kId, {"shell"}, "/", {"token", ""}, sid::SecondLaunch{});
    });
    // The raw call above accounts for the first refusal, so a count of 2 means the later launch
    // has been refused too. Only then is the name freed, otherwise the launch might find it free
    // without ever having waited.
    ASSERT_TRUE(eventually([&] { return refused >= 2; }, 5s));
    // The quit ends: the name is given back.
    std::get<sid::Primary>(*first).instance.reset();
    launch.join();
    // Checks in turn that the thread stored a result and that the result is not an error; which
    // alternative it holds comes last.
    ASSERT_TRUE(later && *later) << (later ? later->error() : "");
    EXPECT_TRUE(std::holds_alternative<sid::Primary>(**later));
}

// An instance that never finishes quitting is waited for as long as a quit can take, and no longer.
TEST(SingleInstance, ALaunchGivesUpOnAnInstanceThatKeepsQuitting) {
    PrivateBus bus;
    auto first = sid::claim(bus.address(), kId, {"shell"}, "/", {},
                            sid::TakeSecondLaunch([](std::vector<std::string>, std::string,
                                                     platform::LaunchToken) { return false; }));
    ASSERT_TRUE(first && std::holds_alternative<sid::Primary>(*first));
    const auto started = std::chrono::steady_clock::now();
    auto later = sid::claim(bus.address(), kId, {"shell"}, "/", {}, sid::SecondLaunch{});
    const auto waited = std::chrono::steady_clock::now() - started;
    // Giving up is an error of the claim itself and not an Unavailable, so a caller can tell it
    // from a missing bus.
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), "它正在退出，12 秒内仍未结束；本次启动已放弃");
    // The message speaks of 12 s: the lower bound allows 100 ms of slack, the upper one 2 s for
    // the calls around the wait.
    EXPECT_GE(waited, 11900ms);
    EXPECT_LT(waited, 14s);
}
