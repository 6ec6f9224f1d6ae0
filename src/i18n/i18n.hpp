#pragma once
// The three languages of every user-facing text, and the messages several parts of the shell share.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace i18n {

// One text in every language, in the order of `Lang`.
using Texts = std::array<std::string_view, 3>;

class Lang {
  public:
    enum Value : std::uint8_t { English = 0, SimplifiedChinese = 1, TraditionalChinese = 2 };

    constexpr Lang() = default;
    constexpr Lang(Value value) : value_(value) {}  // NOLINT: a Lang is its value
    constexpr Value value() const { return value_; }
    constexpr std::size_t index() const { return value_; }
    friend constexpr bool operator==(Lang, Lang) = default;

    // The text of this language from a table.
    constexpr std::string_view pick(const Texts& texts) const { return texts[index()]; }

    // A language tag ("zh-TW", "zh-MO", "en-US", ...) to a language; only the prefix counts. No tag gives
    // English.
    static Lang parse(std::optional<std::string_view> tag);

    static std::string bind_failed(Lang lang, std::string_view addr, std::string_view kind);
    static std::string spawn_failed(Lang lang, std::string_view program, std::string_view error);
    static std::string restarting_in(Lang lang, unsigned seconds);
    static std::string dup_log_failed(Lang lang, std::string_view error);
    static std::string health_not_200(Lang lang, std::string_view line);
    static std::string create_log_failed(Lang lang, std::string_view error);
    static std::string main_window_timeout(Lang lang, unsigned seconds, std::string_view log_path);
    static std::string ui_empty(Lang lang, std::string_view addr, std::string_view log_path);
    static std::string quit_message(Lang lang, unsigned count);
    // The server was reached but did not say in time whether sessions run.
    static std::string_view quit_unknown_message(Lang lang);

    // "Log: " / "日志：" / "日誌：", written directly in front of a log path.
    static std::string_view log_label(Lang lang);

  private:
    Value value_ = English;
};

// The user's preferred locales, most preferred first: LANGUAGE (split at ':'), then LC_ALL, LC_MESSAGES and
// LANG; each cut before '.' or '@', '_' turned into '-', duplicates dropped.
std::vector<std::string> system_locales();
// The first preferred locale parsed (English when there is none). Read afresh on every call.
Lang system_lang();

}  // namespace i18n
