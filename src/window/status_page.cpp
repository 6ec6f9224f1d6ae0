/*
 * Turns a status and a language into one script and evaluates it in a window's page. The button
 * texts are set before the status, and each script carries both in full, so a push does not depend
 * on an earlier one having run. Texts go in as JSON values, which keeps quotes and line breaks
 * inside their literals.
 */
#include "window/status_page.hpp"

#include "util/fill.hpp"
#include "util/json.hpp"

namespace window {
namespace {

constexpr i18n::Texts kRetry = {"Retry", "重试", "重試"};
constexpr i18n::Texts kOpenLog = {"Open log", "打开日志", "開啟日誌"};
constexpr i18n::Texts kQuit = {"Quit", "退出", "結束"};
constexpr i18n::Texts kLogPrefix = {"Log: ", "日志：", "日誌："};
// The page's language, for speech and for the glyph forms of its fonts.
constexpr i18n::Texts kLangTag = {"en", "zh-Hans", "zh-Hant"};

constexpr std::string_view kStringsScript =
    "window.quormirelSetStrings && window.quormirelSetStrings({retry:{},openLog:{},quit:{},logPrefix:{},lang:{}});";
// The first placeholder takes the whole strings script; no separator is needed because that script
// ends with its own semicolon.
constexpr std::string_view kStatusScript =
    "{}window.quormirelSetStatus && window.quormirelSetStatus({}, {}, {}, {}, {}, {});";

}  // namespace

StatusStrings status_strings(i18n::Lang lang) {
    // The order must match the fields of StatusStrings: all are string views, so a swap would
    // still compile.
    return {lang.pick(kRetry), lang.pick(kOpenLog), lang.pick(kQuit), lang.pick(kLogPrefix),
            lang.pick(kLangTag)};
}

std::string status_script(const StatusView& view, i18n::Lang lang) {
    const auto texts = status_strings(lang);
    const auto strings = util::fill(kStringsScript, util::json_string(texts.retry),
                                    util::json_string(texts.open_log), util::json_string(texts.quit),
                                    util::json_string(texts.log_prefix), util::json_string(texts.lang));
    return util::fill(kStatusScript, strings, util::json_string(view.status), util::json_option(view.hint),
                      util::json_option(view.detail), view.failed ? "true" : "false",
                      util::json_option(view.log_path), view.retry ? "true" : "false");
}

void inject_status(platform::Window& window, const StatusView& view, i18n::Lang lang) {
    (void)window.eval(status_script(view, lang));
}

}  // namespace window
