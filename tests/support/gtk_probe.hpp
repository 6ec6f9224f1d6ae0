#pragma once
// Hooks for the in-process GUI tests: look into a real window of the GTK platform from the event-loop thread.
// Test-only: the library test_gtk_probe, never part of the shell.
#include <chrono>
#include <functional>
#include <string>

#include "platform/window.hpp"
#include "util/result.hpp"

namespace testing_support::gtk_probe {

using namespace std::chrono_literals;
using platform::Size;
using platform::Window;

// Loop thread. Runs the loop, nested, until `done` holds or `timeout` passes; answers `done()`.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s);
// Loop thread. Runs the loop for `duration`.
void pump_for(std::chrono::milliseconds duration);

// Loop thread. Runs `body` as the body of an async function in the window's page (it may `await`) and answers
// the value it returns, as JSON text ("null" for undefined), or the script's error.
util::Result<std::string> eval_json(Window& window, const std::string& body,
                                    std::chrono::milliseconds timeout = 10s);

// Loop thread. The window's current inner size, and minimising it as the user would.
util::Result<Size> inner_size(Window& window);
util::Result<> iconify(Window& window);

}  // namespace testing_support::gtk_probe
