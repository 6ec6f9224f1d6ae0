// Texts that end up in page scripts: the literal must read back as the same text, with U+FFFD for each byte
// that starts no UTF-8 sequence.
#include <nlohmann/json.hpp>

#include "check.hpp"
#include "util/json.hpp"
#include "util/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view text = fuzz::bytes(data, size);
    const std::string literal = util::json_string(text);
    QM_FUZZ_CHECK(util::json_option(std::string(text)) == literal);
    for (char c : literal)
        QM_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20);
    auto back = nlohmann::json::parse(literal, nullptr, /*allow_exceptions=*/false);
    QM_FUZZ_CHECK(back.is_string() && back.get_ref<const std::string&>() == util::lossy_utf8(text));
    return 0;
}
