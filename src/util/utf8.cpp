/*
 * Checks, repairs and cuts UTF-8 text. One function decides what a valid sequence is; the check
 * and the lossy copy both walk the text by the length it answers, while the boundary search looks
 * only at the top bits of single bytes.
 */
#include "util/utf8.hpp"

namespace util {
namespace {

// Length of the valid sequence starting at `i`, or 0 when none starts there. The second byte's allowed range
// rules out overlong forms, surrogates and values above U+10FFFF.
std::size_t sequence_length(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    std::size_t len;
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        // E0 80 80 would be an overlong form, and ED A0 80 a surrogate.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; checked before the following bytes are
    // read.
    if (s.size() - i < len) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < len; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    return len;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t len = sequence_length(bytes, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t len = sequence_length(bytes, i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            // Moves on by one byte only, so E2 82 41 gives two U+FFFD and then "A".
            ++i;
        } else {
            out.append(bytes.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::size_t utf8_boundary(std::string_view bytes, std::size_t at) {
    if (at >= bytes.size()) return bytes.size();
    // Goes back at most three bytes, the most continuation bytes a sequence has: for 10 it tries
    // 10, 9, 8 and 7.
    for (std::size_t cut = at; cut > 0 && cut + 4 > at; --cut)
        if ((static_cast<unsigned char>(bytes[cut]) & 0xC0) != 0x80) return cut;
    return at;
}

}  // namespace util
