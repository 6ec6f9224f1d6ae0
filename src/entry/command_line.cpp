#include "entry/command_line.hpp"

#include "platform/manifest.hpp"
#include "util/fill.hpp"

namespace command_line {

std::optional<Answer> answer_for(std::span<const std::string_view> args) {
    for (const auto arg : args) {
        if (arg == "--") break;
        if (arg == "--help" || arg == "-h") return Answer::Help;
        if (arg == "--version") return Answer::Version;
    }
    return std::nullopt;
}

// In English, whatever the locale: the text is read by packagers' tools (help2man) as much as by people.
std::string text(Answer answer) {
    if (answer == Answer::Version)
        return util::fill("quor-mirel-desktop ({}) {}\n", manifest::kWindowTitle, manifest::kVersion);
    std::string usage(
        "Usage: quor-mirel-desktop [--help | --version]\n"
        "\n"
        "{}.\n"
        "It starts the server quor-mirel on the loopback address, watches over it and shows its web console;\n"
        "when the server cannot start or stops, a small window says why. Starting the program again while it\n"
        "runs brings its window forward.\n"
        "\n"
        "Options:\n"
        "  -h, --help     print this help and exit\n"
        "      --version  print the name and version and exit\n"
        "Any other argument is ignored.\n"
        "\n"
        "Environment:\n"
        "  QUOR_WEB_PASSWORD               passed to the server and used for the shell's health requests\n"
        "  QUOR_MIREL_DEVTOOLS             1 turns on the web inspector\n"
        "  WEBKIT_DISABLE_DMABUF_RENDERER  set to 1 when not set\n"
        "  LANGUAGE, LC_ALL, LC_MESSAGES, LANG\n"
        "                                  the language of the windows' texts\n"
        "  XDG_DATA_HOME, XDG_CACHE_HOME, HOME\n"
        "                                  where the files below are\n"
        "  DISPLAY, WAYLAND_DISPLAY        the graphical session\n"
        "  DBUS_SESSION_BUS_ADDRESS        the session bus: one running instance, notifications\n"
        "  XDG_ACTIVATION_TOKEN, DESKTOP_STARTUP_ID\n"
        "                                  the launcher's startup token\n"
        "\n"
        "Files:\n"
        "  $XDG_DATA_HOME/{0} (default ~/.local/share/{0})\n"
        "      desktop.toml (the port), quor-mirel.log (the server's output), desktop.log, window-state.json\n"
        "  $XDG_CACHE_HOME/{0} (default ~/.cache/{0})\n"
        "      the web view's cache\n"
        "  quor-mirel, the server: looked for next to this program, then in\n"
        "      <this program's folder>/../libexec/quor-mirel-desktop\n"
        "\n"
        "See quor-mirel-desktop(1).\n");
    usage = util::fill(usage, manifest::kDescription);
    const std::string_view hole = "{0}";
    for (auto at = usage.find(hole); at != std::string::npos; at = usage.find(hole, at))
        usage.replace(at, hole.size(), manifest::kIdentifier);
    return usage;
}

}  // namespace command_line
