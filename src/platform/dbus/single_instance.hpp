#pragma once
// One running instance per user session: the first process owns a well-known name on the session bus and
// answers later launches, which hand over their arguments, working directory and launch token and then leave.
//
// A later launch calls "Present" (as args, s cwd, a{ss} platform data: "activation-token",
// "desktop-startup-id"); an instance that predates it answers UnknownMethod and is then called with
// "Activate" (as args, s cwd), which carries no token. The running instance answers both methods, with
// InvalidArgs for a hand-over beyond the bounds of platform/hand_over.hpp.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/launch_token.hpp"
#include "util/result.hpp"

namespace platform::dbus {

// Runs on the single-instance thread, never on the event-loop thread. `token` is what the later launch was
// started with, empty when it had none or called the older method.
using SecondLaunch =
    std::function<void(std::vector<std::string> args, std::string cwd, platform::LaunchToken token)>;
// The same, for an instance that may refuse: false while it is quitting. The later launch is then answered
// with the error "<bus name>.Error.Quitting" and waits until the name is free to start on its own.
using TakeSecondLaunch =
    std::function<bool(std::vector<std::string> args, std::string cwd, platform::LaunchToken token)>;

// The running instance's side: owns the name and serves activations on a thread of its own until dropped.
class SingleInstance {
  public:
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;
    // Stops serving, joins the thread and gives the name back.
    ~SingleInstance();

    struct Impl;
    explicit SingleInstance(std::unique_ptr<Impl> impl);

  private:
    std::unique_ptr<Impl> impl_;
};

// What a claim came to.
struct Primary {
    std::unique_ptr<SingleInstance> instance;
};
struct HandedOver {};  // another instance runs and has our arguments: exit 0 before setup
struct Unavailable {   // no usable bus: start without single-instance enforcement
    std::string reason;
};
using Claim = std::variant<Primary, HandedOver, Unavailable>;

// The bus name and object path a reverse-domain identifier gives; fails for an identifier that is not a valid
// bus name.
util::Result<std::string> bus_name_for(std::string_view identifier);
std::string object_path_for(std::string_view bus_name);

// The session bus address: DBUS_SESSION_BUS_ADDRESS, else the per-user bus socket in XDG_RUNTIME_DIR. Never
// autolaunches a bus (that would fork this process).
util::Result<std::string> session_bus_address();

// Claims `identifier` on the bus at `address`, or hands `args`, `cwd` and `token` to the process that owns
// it. An owner that is quitting refuses: the claim then waits until the name changes hands (at most
// `kQuittingWaitMs`, the longest a quit takes) and tries again, so it claims the name itself once the owner
// has gone. A claim whose hand-over failed, or that gave up waiting, answers why; every failure to reach the
// bus is `Unavailable`.
util::Result<Claim> claim(const std::string& address, std::string_view identifier,
                          const std::vector<std::string>& args, const std::string& cwd,
                          const platform::LaunchToken& token, TakeSecondLaunch on_hand_over);
// The same for an instance that takes every later launch.
util::Result<Claim> claim(const std::string& address, std::string_view identifier,
                          const std::vector<std::string>& args, const std::string& cwd,
                          const platform::LaunchToken& token, SecondLaunch on_second_launch);

// A quit asks the server for its sessions, closes the windows and stops the server (its grace, then the kill
// of its group): about 12 s at the most.
inline constexpr int kQuittingWaitMs = 12'000;

}  // namespace platform::dbus
