#include "platform/dbus/single_instance.hpp"

#include <dbus/dbus.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "os/fd.hpp"
#include "os/thread.hpp"
#include "platform/hand_over.hpp"
#include "util/fill.hpp"

namespace platform::dbus {
namespace {

constexpr const char* kMethod = "Activate";        // (as args, s cwd)
constexpr const char* kPresentMethod = "Present";  // (as args, s cwd, a{ss} platform data)
// A running instance answers at once from its own thread; a longer silence means it is wedged.
constexpr int kHandOverTimeoutMs = 3000;
constexpr int kReleaseTimeoutMs = 1000;

struct Error {
    DBusError e;
    Error() { dbus_error_init(&e); }
    ~Error() { dbus_error_free(&e); }
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    bool set() const { return dbus_error_is_set(&e); }
    std::string text() const {
        if (!set()) return "unknown error";
        return std::string(e.message ? e.message : e.name);
    }
    bool is(const char* name) const { return set() && dbus_error_has_name(&e, name); }
};

struct ConnectionCloser {
    void operator()(DBusConnection* c) const {
        dbus_connection_close(c);
        dbus_connection_unref(c);
    }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionCloser>;

struct MessageUnref {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

std::string interface_for(const std::string& bus_name) {
    return bus_name + ".SingleInstance";
}

// The answer of an instance that is quitting and takes no later launch.
std::string quitting_error_for(const std::string& bus_name) {
    return bus_name + ".Error.Quitting";
}

// Every change of `bus_name`'s owner, queued on the connection from the moment the claim begins.
std::string owner_changes_rule(const std::string& bus_name) {
    return "type='signal',sender='" DBUS_SERVICE_DBUS "',interface='" DBUS_INTERFACE_DBUS
           "',member='NameOwnerChanged',arg0='" +
           bus_name + "'";
}

util::Result<Connection> connect(const std::string& address) {
    dbus_threads_init_default();
    Error err;
    Connection conn(dbus_connection_open_private(address.c_str(), &err.e));
    if (!conn) return util::fail(err.text());
    // A bus that goes away must end only our service thread, never the shell.
    dbus_connection_set_exit_on_disconnect(conn.get(), FALSE);
    if (!dbus_bus_register(conn.get(), &err.e)) return util::fail(err.text());
    return conn;
}

// D-Bus strings must be UTF-8; an argument that is not is passed on with its odd bytes masked.
std::string wire_text(const std::string& text) {
    if (dbus_validate_utf8(text.c_str(), nullptr)) return text;
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    return out;
}

constexpr const char* kActivationTokenKey = "activation-token";
constexpr const char* kStartupIdKey = "desktop-startup-id";

// Appends the platform data: one entry per token that is set.
bool append_platform_data(DBusMessage* msg, const platform::LaunchToken& token) {
    DBusMessageIter args;
    DBusMessageIter dict;
    dbus_message_iter_init_append(msg, &args);
    if (!dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{ss}", &dict)) return false;
    bool ok = true;
    for (const auto& [key, value] : {std::pair{kActivationTokenKey, &token.activation_token},
                                     std::pair{kStartupIdKey, &token.startup_id}}) {
        if (value->empty()) continue;
        const std::string text = wire_text(*value);
        const char* k = key;
        const char* v = text.c_str();
        DBusMessageIter entry;
        ok = ok && dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) &&
             dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &k) &&
             dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &v) &&
             dbus_message_iter_close_container(&dict, &entry);
    }
    return dbus_message_iter_close_container(&args, &dict) && ok;
}

// Reads the platform data of a "Present" call, whose signature is checked; unknown keys are left alone.
platform::LaunchToken read_platform_data(DBusMessage* msg) {
    platform::LaunchToken token;
    DBusMessageIter args;
    if (!dbus_message_iter_init(msg, &args) || !dbus_message_iter_next(&args) ||
        !dbus_message_iter_next(&args) || dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_ARRAY)
        return token;
    DBusMessageIter dict;
    dbus_message_iter_recurse(&args, &dict);
    for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
        DBusMessageIter entry;
        dbus_message_iter_recurse(&dict, &entry);
        const char* key = nullptr;
        const char* value = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        if (!dbus_message_iter_next(&entry)) continue;
        dbus_message_iter_get_basic(&entry, &value);
        if (std::strcmp(key, kActivationTokenKey) == 0) token.activation_token = value;
        if (std::strcmp(key, kStartupIdKey) == 0) token.startup_id = value;
    }
    return token;
}

// Answers the owner's reply, or the D-Bus error in `err`. With `token`, the call is "Present" and carries it;
// without, the older "Activate".
bool call_activate(DBusConnection* conn, const std::string& name, const std::vector<std::string>& args,
                   const std::string& cwd, const platform::LaunchToken* token, Error& err) {
    const std::string path = object_path_for(name);
    const std::string iface = interface_for(name);
    Message msg(dbus_message_new_method_call(name.c_str(), path.c_str(), iface.c_str(),
                                             token ? kPresentMethod : kMethod));
    if (!msg) return false;
    std::vector<std::string> texts;
    texts.reserve(args.size());
    for (const auto& a : args)
        texts.push_back(wire_text(a));
    std::vector<const char*> ptrs;
    for (const auto& t : texts)
        ptrs.push_back(t.c_str());
    const std::string wire_cwd = wire_text(cwd);
    const char* cwd_ptr = wire_cwd.c_str();
    const char** array = ptrs.data();
    if (!dbus_message_append_args(msg.get(), DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &array,
                                  static_cast<int>(ptrs.size()), DBUS_TYPE_STRING, &cwd_ptr,
                                  DBUS_TYPE_INVALID) ||
        (token && !append_platform_data(msg.get(), *token))) {
        dbus_set_error_const(&err.e, DBUS_ERROR_NO_MEMORY, "cannot build the activation message");
        return false;
    }
    Message reply(dbus_connection_send_with_reply_and_block(conn, msg.get(), kHandOverTimeoutMs, &err.e));
    return reply != nullptr;
}

// Waits until the owner of `bus_name` changes or `until` passes; false then, or when the bus goes away.
bool wait_for_owner_change(DBusConnection* conn, const std::string& bus_name,
                           std::chrono::steady_clock::time_point until) {
    for (;;) {
        while (DBusMessage* raw = dbus_connection_pop_message(conn)) {
            Message msg(raw);
            const char* changed = nullptr;
            if (dbus_message_is_signal(msg.get(), DBUS_INTERFACE_DBUS, "NameOwnerChanged") &&
                dbus_message_get_args(msg.get(), nullptr, DBUS_TYPE_STRING, &changed, DBUS_TYPE_INVALID) &&
                changed && bus_name == changed)
                return true;
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (!dbus_connection_read_write(conn, static_cast<int>(left.count()))) return false;
    }
}

// "Present" first; an instance that only knows "Activate" gets that, without the token.
bool hand_over(DBusConnection* conn, const std::string& name, const std::vector<std::string>& args,
               const std::string& cwd, const platform::LaunchToken& token, Error& err) {
    if (call_activate(conn, name, args, cwd, &token, err)) return true;
    if (!err.is(DBUS_ERROR_UNKNOWN_METHOD)) return false;
    dbus_error_free(&err.e);
    return call_activate(conn, name, args, cwd, nullptr, err);
}

}  // namespace

struct SingleInstance::Impl {
    Connection conn;
    std::string name;
    std::string path;
    std::string iface;
    std::string quitting_error;
    TakeSecondLaunch on_hand_over;
    os::Pipe wake;
    std::thread thread;

    static DBusHandlerResult filter(DBusConnection*, DBusMessage* msg, void* data) {
        auto* self = static_cast<Impl*>(data);
        const bool present = dbus_message_is_method_call(msg, self->iface.c_str(), kPresentMethod);
        if ((!present && !dbus_message_is_method_call(msg, self->iface.c_str(), kMethod)) ||
            !dbus_message_has_path(msg, self->path.c_str()))
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        self->activate(msg, present);
        return DBUS_HANDLER_RESULT_HANDLED;
    }

    void reply_error(DBusMessage* msg, const char* error, const char* text) {
        Message reply(dbus_message_new_error(msg, error, text));
        if (reply) dbus_connection_send(conn.get(), reply.get(), nullptr);
    }

    void activate(DBusMessage* msg, bool present) {
        DBusConnection* c = conn.get();
        // Only the same user may bring this instance forward or hand it arguments.
        const char* sender = dbus_message_get_sender(msg);
        Error err;
        const unsigned long uid =
            sender ? dbus_bus_get_unix_user(c, sender, &err.e) : static_cast<unsigned long>(-1);
        if (uid == static_cast<unsigned long>(-1) || uid != static_cast<unsigned long>(::geteuid())) {
            reply_error(msg, DBUS_ERROR_ACCESS_DENIED, "activation is only accepted from the same user");
            return;
        }
        char** array = nullptr;
        int count = 0;
        const char* cwd = nullptr;
        if (!dbus_message_has_signature(msg, present ? "assa{ss}" : "ass") ||
            !dbus_message_get_args(msg, &err.e, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &array, &count,
                                   DBUS_TYPE_STRING, &cwd, DBUS_TYPE_INVALID)) {
            reply_error(
                msg, DBUS_ERROR_INVALID_ARGS,
                present ? "expected (as args, s cwd, a{ss} platform data)" : "expected (as args, s cwd)");
            return;
        }
        std::vector<std::string> args(array, array + count);
        dbus_free_string_array(array);
        std::string dir = cwd ? cwd : "";
        platform::LaunchToken token = present ? read_platform_data(msg) : platform::LaunchToken{};
        if (auto refused = platform::hand_over_refusal(args, dir, token)) {
            reply_error(msg, DBUS_ERROR_INVALID_ARGS, refused->c_str());
            return;
        }

        // Taking a launch only hands work to the loop, so the answer, which says whether it was taken, comes
        // at once; a launch that is not taken starts on its own once this process has gone.
        bool taken = true;
        if (on_hand_over) {
            try {
                taken = on_hand_over(std::move(args), std::move(dir), std::move(token));
            } catch (const std::exception& e) {
                std::fprintf(stderr, "处理第二次启动失败：%s\n", e.what());
            }
        }
        if (!taken) {
            reply_error(msg, quitting_error.c_str(), "the running instance is quitting");
        } else if (Message reply(dbus_message_new_method_return(msg)); reply) {
            dbus_connection_send(c, reply.get(), nullptr);
        }
        dbus_connection_flush(c);
    }

    void serve() {
        DBusConnection* c = conn.get();
        int fd = -1;
        if (!dbus_connection_get_socket(c, &fd)) return;
        for (;;) {
            while (dbus_connection_get_dispatch_status(c) == DBUS_DISPATCH_DATA_REMAINS)
                dbus_connection_dispatch(c);
            if (!dbus_connection_get_is_connected(c)) return;
            dbus_connection_flush(c);
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake.read.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            // False once the bus is gone: the thread ends and the shell carries on without the service.
            if (!dbus_connection_read_write(c, 0)) return;
        }
    }

    void release_name() {
        if (!dbus_connection_get_is_connected(conn.get())) return;
        Message msg(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                                 "ReleaseName"));
        const char* n = name.c_str();
        if (!msg || !dbus_message_append_args(msg.get(), DBUS_TYPE_STRING, &n, DBUS_TYPE_INVALID)) return;
        Error err;
        Message reply(
            dbus_connection_send_with_reply_and_block(conn.get(), msg.get(), kReleaseTimeoutMs, &err.e));
    }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SingleInstance::~SingleInstance() {
    const char byte = 1;
    // Nothing else writes the pipe, so this one byte always fits.
    (void)!::write(impl_->wake.write.get(), &byte, 1);
    if (impl_->thread.joinable()) impl_->thread.join();
    // Given back explicitly, so a process started right after this one finds the name free.
    impl_->release_name();
    dbus_connection_remove_filter(impl_->conn.get(), &Impl::filter, impl_.get());
}

util::Result<std::string> bus_name_for(std::string_view identifier) {
    std::string name(identifier);
    Error err;
    if (!dbus_validate_bus_name(name.c_str(), &err.e) || name.front() == ':')
        return util::fail("not a well-known bus name: " + name);
    return name;
}

std::string object_path_for(std::string_view bus_name) {
    // Path elements allow only [A-Za-z0-9_]; bus names also allow '-'.
    std::string path = "/";
    for (char c : bus_name)
        path += c == '.' ? '/' : (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    return path;
}

util::Result<std::string> session_bus_address() {
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return std::string(a);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        const std::string socket = std::string(runtime) + "/bus";
        struct stat st {};
        if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            char* escaped = dbus_address_escape_value(socket.c_str());
            if (escaped) {
                std::string address = std::string("unix:path=") + escaped;
                dbus_free(escaped);
                return address;
            }
        }
    }
    return util::fail(std::string("DBUS_SESSION_BUS_ADDRESS is not set and XDG_RUNTIME_DIR has no bus"));
}

util::Result<Claim> claim(const std::string& address, std::string_view identifier,
                          const std::vector<std::string>& args, const std::string& cwd,
                          const platform::LaunchToken& token, SecondLaunch on_second_launch) {
    TakeSecondLaunch taking;
    if (on_second_launch)
        taking = [f = std::move(on_second_launch)](std::vector<std::string> a, std::string dir,
                                                   platform::LaunchToken t) {
            f(std::move(a), std::move(dir), std::move(t));
            return true;
        };
    return claim(address, identifier, args, cwd, token, std::move(taking));
}

util::Result<Claim> claim(const std::string& address, std::string_view identifier,
                          const std::vector<std::string>& args, const std::string& cwd,
                          const platform::LaunchToken& token, TakeSecondLaunch on_hand_over) {
    auto name = bus_name_for(identifier);
    if (!name) return util::fail(name.error());
    auto conn = connect(address);
    if (!conn) return Claim{Unavailable{conn.error()}};

    // Within what the running instance takes, so a long command line still brings it forward.
    const platform::HandOver sent = platform::fit_hand_over(args, cwd, token);
    // Matched before the first call, so a change of owner while the owner refuses is never missed. Without
    // the match a refusal is waited out to the end.
    const std::string changes = owner_changes_rule(*name);
    {
        Error err;
        dbus_bus_add_match(conn->get(), changes.c_str(), &err.e);
    }
    const std::string quitting = quitting_error_for(*name);
    const auto give_up_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(kQuittingWaitMs);
    // The owner may leave between our request and our call; then the name is free to claim on the next round.
    for (int round = 0; round < 3;) {
        Error err;
        const int r = dbus_bus_request_name(conn->get(), name->c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, &err.e);
        if (r < 0) return Claim{Unavailable{err.text()}};
        if (r == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER || r == DBUS_REQUEST_NAME_REPLY_ALREADY_OWNER) {
            auto wake = os::make_pipe();
            if (!wake) return Claim{Unavailable{wake.error()}};
            auto impl = std::make_unique<SingleInstance::Impl>();
            impl->conn = std::move(*conn);
            impl->name = *name;
            impl->path = object_path_for(*name);
            impl->iface = interface_for(*name);
            impl->quitting_error = quitting;
            impl->on_hand_over = std::move(on_hand_over);
            impl->wake = std::move(*wake);
            if (!dbus_connection_add_filter(impl->conn.get(), &SingleInstance::Impl::filter, impl.get(),
                                            nullptr))
                return Claim{Unavailable{std::string("out of memory")}};
            dbus_bus_remove_match(impl->conn.get(), changes.c_str(), nullptr);
            impl->thread = os::start_thread([p = impl.get()] {
                os::name_this_thread("single-instance");
                p->serve();
            });
            return Claim{Primary{std::make_unique<SingleInstance>(std::move(impl))}};
        }
        if (hand_over(conn->get(), *name, sent.args, sent.cwd, sent.token, err)) return Claim{HandedOver{}};
        // The owner is quitting: once it has gone, the name is ours to claim (or a newer owner's to take us).
        if (err.is(quitting.c_str())) {
            if (!wait_for_owner_change(conn->get(), *name, give_up_at))
                return util::fail(
                    util::fill("它正在退出，{} 秒内仍未结束；本次启动已放弃", kQuittingWaitMs / 1000));
            continue;
        }
        if (!err.is(DBUS_ERROR_SERVICE_UNKNOWN) && !err.is(DBUS_ERROR_NAME_HAS_NO_OWNER))
            return util::fail(err.text());
        ++round;
    }
    return util::fail("the running instance kept leaving while " + *name + " was handed over");
}

}  // namespace platform::dbus
