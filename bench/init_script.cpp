// Prints the script the shell injects into its main window's pages: the page global and the heartbeat.
#include <cstdio>
#include <string>

#include "window/main_window.hpp"

int main(int argc, char** argv) {
    const std::string client = argc > 1 ? argv[1] : "main";
    const std::string script = window::init_script(client);
    std::fwrite(script.data(), 1, script.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
