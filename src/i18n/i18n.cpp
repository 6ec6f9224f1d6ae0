/*
 * Builds the user-facing messages in three languages and works out which language to use. Each
 * message function picks its table's entry for the given language and passes it with the arguments
 * to util::fill. The language comes from the environment: system_lang takes the first tag
 * system_locales collected and hands it to Lang::parse, which falls back to English. Nothing is
 * cached between calls, so the only shared state is the process environment.
 */
#include "i18n/i18n.hpp"

#include <algorithm>
#include <cstdlib>

#include "util/fill.hpp"

namespace i18n {
namespace {

// The entries stand in the order of Lang's values, because pick uses the value as an index; two
// swapped entries would compile and show the wrong language. The placeholders must also match in
// number and order across the three, since one argument list serves them all.
constexpr Texts kBindFailed = {
    "Cannot listen on {} ({}). Free the port, or change `port` in desktop.toml and retry.",
    "无法监听 {}（{}）。请释放该端口，或修改 desktop.toml 中的 port 后重试。",
    "無法監聽 {}（{}）。請釋放該連接埠，或修改 desktop.toml 中的 port 後重試。",
};
constexpr Texts kSpawnFailed = {"Cannot start {}: {}", "启动 {} 失败：{}", "啟動 {} 失敗：{}"};
constexpr Texts kRestartingIn = {"Crashed; restarting in {}s", "异常退出，{} 秒后重启",
                                 "異常結束，{} 秒後重新啟動"};
constexpr Texts kDupLogFailed = {"Cannot duplicate the log handle: {}", "复制日志句柄失败：{}",
                                 "複製日誌句柄失敗：{}"};
constexpr Texts kHealthNot200 = {"Health endpoint returned a non-200 response: {}", "健康接口返回非 200：{}",
                                 "健康檢查介面回傳非 200：{}"};
constexpr Texts kCreateLogFailed = {"Cannot create the log: {}", "创建日志失败：{}", "建立日誌失敗：{}"};
// The placeholders take the seconds, the log label and the log path. The last two touch because
// the label brings its own separator.
constexpr Texts kMainWindowTimeout = {
    "The main window did not finish loading within {} seconds.\n{}{}",
    "主窗口在启动期限（{} 秒）内没有加载完成。\n{}{}",
    "主視窗在啟動期限（{} 秒）內沒有載入完成。\n{}{}",
};
// Chinese has no plural: "（1 秒）" reads right with the counted text.
constexpr Texts kMainWindowTimeoutOne = {
    "The main window did not finish loading within 1 second.\n{}{}",
    "主窗口在启动期限（1 秒）内没有加载完成。\n{}{}",
    "主視窗在啟動期限（1 秒）內沒有載入完成。\n{}{}",
};
constexpr Texts kUiEmpty = {
    "quor-mirel is listening on {} but the bundled UI has 0 files.\n{}{}",
    "quor-mirel 已在 {} 监听，但内置 UI 文件数为 0。\n{}{}",
    "quor-mirel 已在 {} 監聽，但內建 UI 檔案數為 0。\n{}{}",
};
// Kept apart from kQuitMany because English changes noun, verb and pronoun for a single session.
constexpr Texts kQuitOne = {
    "1 session is still running. Quitting will interrupt it.",
    "1 个会话正在运行，退出会中断它。",
    "1 個工作階段正在執行，結束會中斷它。",
};
constexpr Texts kQuitMany = {
    "{} sessions are still running. Quitting will interrupt them.",
    "{} 个会话正在运行，退出会中断它们。",
    "{} 個工作階段正在執行，結束會中斷它們。",
};
constexpr Texts kQuitUnknown = {
    "Quor Mirel could not tell whether sessions are running. Quitting may interrupt them.",
    "无法确定是否有会话正在运行，退出可能会中断它们。",
    "無法確定是否有工作階段正在執行，結束可能會中斷它們。",
};
// English ends in a colon and a space, Chinese in a full-width colon that needs no space, so
// callers add nothing between label and path.
constexpr Texts kLogLabel = {"Log: ", "日志：", "日誌："};

// substr clamps the length, so a text shorter than the prefix compares unequal: "zh" does not
// start with "zh-tw".
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// "zh_TW.UTF-8@euro" -> "zh-TW".
std::string locale_tag(std::string_view value) {
    // Without a '.' or '@' the search gives npos and the whole value is kept.
    std::string tag(value.substr(0, value.find_first_of(".@")));
    std::replace(tag.begin(), tag.end(), '_', '-');
    return tag;
}

}  // namespace

// Expects '-' between the parts, as locale_tag delivers: "zh_TW" would miss the Traditional
// prefixes and end up Simplified. Only ASCII letters are lowered, so the result does not depend on
// the C locale.
Lang Lang::parse(std::optional<std::string_view> tag) {
    if (!tag || tag->empty()) return English;
    std::string lower(*tag);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Taiwan, Hong Kong and Macau write Traditional Chinese; an explicit script says so for any region.
    for (std::string_view traditional : {"zh-tw", "zh-hk", "zh-mo", "zh-hant"})
        if (starts_with(lower, traditional)) return TraditionalChinese;
    // Must follow the Traditional prefixes, which begin with "zh" too. "zh", "zh-CN" and
    // "zh-Hans-HK" all arrive here.
    if (starts_with(lower, "zh")) return SimplifiedChinese;
    return English;
}

std::string Lang::bind_failed(Lang lang, std::string_view addr, std::string_view kind) {
    return util::fill(lang.pick(kBindFailed), addr, kind);
}

std::string Lang::spawn_failed(Lang lang, std::string_view program, std::string_view error) {
    return util::fill(lang.pick(kSpawnFailed), program, error);
}

std::string Lang::restarting_in(Lang lang, unsigned seconds) {
    return util::fill(lang.pick(kRestartingIn), seconds);
}

std::string Lang::dup_log_failed(Lang lang, std::string_view error) {
    return util::fill(lang.pick(kDupLogFailed), error);
}

std::string Lang::health_not_200(Lang lang, std::string_view line) {
    return util::fill(lang.pick(kHealthNot200), line);
}

std::string Lang::create_log_failed(Lang lang, std::string_view error) {
    return util::fill(lang.pick(kCreateLogFailed), error);
}

std::string Lang::main_window_timeout(Lang lang, unsigned seconds, std::string_view log_path) {
    // The singular table has the 1 written out and holds two placeholders, so the seconds are not
    // passed.
    if (seconds == 1) return util::fill(lang.pick(kMainWindowTimeoutOne), log_label(lang), log_path);
    return util::fill(lang.pick(kMainWindowTimeout), seconds, log_label(lang), log_path);
}

std::string Lang::ui_empty(Lang lang, std::string_view addr, std::string_view log_path) {
    return util::fill(lang.pick(kUiEmpty), addr, log_label(lang), log_path);
}

// Zero takes the plural form: "0 sessions are still running."
std::string Lang::quit_message(Lang lang, unsigned count) {
    if (count == 1) return std::string(lang.pick(kQuitOne));
    return util::fill(lang.pick(kQuitMany), count);
}

// The view points into a string literal, so it stays valid for the whole run.
std::string_view Lang::quit_unknown_message(Lang lang) {
    return lang.pick(kQuitUnknown);
}

std::string_view Lang::log_label(Lang lang) {
    return lang.pick(kLogLabel);
}

// LANGUAGE="zh_TW:en" with LANG="zh_TW.UTF-8" gives "zh-TW", "en": the entry from LANG is a
// duplicate once cut.
std::vector<std::string> system_locales() {
    std::vector<std::string> out;
    auto add = [&out](std::string_view value) {
        std::string tag = locale_tag(value);
        // An entry such as ".UTF-8" names no language at all.
        if (tag.empty() || std::find(out.begin(), out.end(), tag) != out.end()) return;
        out.push_back(std::move(tag));
    };
    if (const char* language = std::getenv("LANGUAGE")) {
        std::string_view rest(language);
        while (!rest.empty()) {
            std::size_t colon = rest.find(':');
            add(rest.substr(0, colon));
            // The last entry has no colon after it. Going on would add 1 to npos, wrap to 0 and
            // remove nothing, so the loop would never end.
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(name); value && *value) add(value);
    return out;
}

// Only the first locale decides: "fr:zh_TW" gives English although a Chinese one follows, and so
// does "C.UTF-8".
Lang system_lang() {
    std::vector<std::string> locales = system_locales();
    if (locales.empty()) return Lang::English;
    return Lang::parse(locales.front());
}

}  // namespace i18n
