// Language tags from the locale and from the server: only a case-insensitive prefix decides.
#include <string>

#include "check.hpp"
#include "i18n/i18n.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view tag = fuzz::bytes(data, size);
    const i18n::Lang lang = i18n::Lang::parse(tag);
    QM_FUZZ_CHECK(lang.index() < 3);
    if (tag.empty()) QM_FUZZ_CHECK(lang == i18n::Lang::English);

    // Case is folded by hand for ASCII letters alone, so the C locale has no say and other bytes
    // stay as they are.
    std::string upper(tag), lower(tag);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    QM_FUZZ_CHECK(i18n::Lang::parse(std::string_view(upper)) == lang);
    // substr stops at the end of a shorter tag; past the seventh byte, nothing may change the
    // language.
    QM_FUZZ_CHECK(i18n::Lang::parse(tag.substr(0, 7)) == lang);
    // "ZH-x" must give a language other than English, "fr" English.
    QM_FUZZ_CHECK((lang != i18n::Lang::English) == lower.starts_with("zh"));
    return 0;
}
