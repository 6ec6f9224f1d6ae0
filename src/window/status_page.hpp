#pragma once
// Pushes a status into a status page by evaluating a short script that calls the page's own functions.
#include <string>
#include <string_view>

#include "i18n/i18n.hpp"
#include "platform/window.hpp"
#include "supervisor/status_view.hpp"

namespace window {

// The page's button texts and the prefix in front of the log path, in one language, and that language's tag.
struct StatusStrings {
    std::string_view retry;
    std::string_view open_log;
    std::string_view quit;
    std::string_view log_prefix;
    std::string_view lang;
};
StatusStrings status_strings(i18n::Lang lang);

// The script that sets the page's texts and then its status; both calls do nothing before the page has
// defined its functions.
std::string status_script(const StatusView& view, i18n::Lang lang);

// Event-loop thread. Evaluation errors are ignored: the next push replaces the whole state.
void inject_status(platform::Window& window, const StatusView& view, i18n::Lang lang);

}  // namespace window
