// One line of the server's standard output: the event parser and the number parser its values go through.
#include <string>

#include "check.hpp"
#include "supervisor/output_event.hpp"

namespace {

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool has_space(std::string_view s) {
    for (char c : s)
        if (is_space(c)) return true;
    return false;
}

// What parse_unsigned must answer, worked out without from_chars: the digits with leading zeros dropped.
std::optional<std::string> canonical_unsigned(std::string_view text) {
    // One plus is dropped: "+5" gives "5", while "++5" fails the digit test and "+" alone is
    // empty.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    // The last digit stays, so "000" becomes "0", as std::to_string writes zero.
    while (text.size() > 1 && text.front() == '0')
        text.remove_prefix(1);
    constexpr std::string_view kMax = "18446744073709551615";
    // Without leading zeros a longer text is a larger number, and at equal length text order is
    // number order, so nothing here can overflow: a final 5 passes, a final 6 does not.
    if (text.size() > kMax.size() || (text.size() == kMax.size() && text > kMax)) return std::nullopt;
    return std::string(text);
}

void check_unsigned(std::string_view text) {
    auto value = parse_unsigned(text);
    auto expected = canonical_unsigned(text);
    // This comes first so that expected holds a string whenever value is read below.
    QM_FUZZ_CHECK(value.has_value() == expected.has_value());
    if (value) QM_FUZZ_CHECK(std::to_string(*value) == *expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view line = fuzz::bytes(data, size);
    // The whole line is tried as a number too, so inputs without the event prefix still exercise
    // parse_unsigned.
    check_unsigned(line);

    auto event = parse_output_event(line);
    QM_FUZZ_CHECK(event.has_value() == line.starts_with("quor-mirel: "));
    if (!event) return 0;
    QM_FUZZ_CHECK(!has_space(event->name));
    // An event may lack a name, but then it must carry no values.
    QM_FUZZ_CHECK(!event->name.empty() || event->values.empty());
    for (const auto& [key, value] : event->values) {
        QM_FUZZ_CHECK(!has_space(key) && !has_space(value));
        QM_FUZZ_CHECK(key.find('=') == std::string::npos);
        QM_FUZZ_CHECK(line.find(key + "=" + value) != std::string_view::npos);
        // Two entries with one key and different values could not both pass this.
        QM_FUZZ_CHECK(event->get(key) == std::optional<std::string_view>(value));
        check_unsigned(value);
    }
    return 0;
}
