// The health request against a peer that answers with the fuzzer's bytes, and the asset count read from a
// body. Input: one flags byte (bit 0: a password follows, bits 1-2: the language), then with a password its
// length and its bytes, then the answer.
#include <string>

#include "check.hpp"
#include "http/answer.hpp"
#include "loopback_peer.hpp"
#include "supervisor/health.hpp"
#include "util/utf8.hpp"

namespace {

std::string decode_base64(std::string_view text) {
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t group = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        auto at = alphabet.find(c);
        if (at == std::string_view::npos) return "<not base64>";
        group = (group << 6) | static_cast<std::uint32_t>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((group >> bits) & 0xFF));
        }
    }
    return out;
}

void check_asset_files(std::string_view body) {
    const std::uint64_t files = parse_asset_files(body);
    auto key = body.find(R"("files":)");
    if (key == std::string_view::npos)
        QM_FUZZ_CHECK(files == 0);
    else if (files > 0)
        QM_FUZZ_CHECK(body.find(std::to_string(files), key + 8) != std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    static fuzz::LoopbackPeer* peer = new fuzz::LoopbackPeer;
    std::string_view input = fuzz::bytes(data, size);
    if (input.empty()) return 0;
    const unsigned flags = static_cast<unsigned char>(input.front());
    input.remove_prefix(1);
    std::optional<std::string> password;
    if (flags & 1u) {
        if (input.empty()) return 0;
        std::size_t length =
            std::min<std::size_t>(static_cast<unsigned char>(input.front()), input.size() - 1);
        password = std::string(input.substr(1, length));
        input.remove_prefix(1 + length);
    }
    const i18n::Lang lang = i18n::Lang::Value((flags >> 1) % 3);
    check_asset_files(input);

    peer->answer_with(input);
    const std::string addr = "127.0.0.1:" + std::to_string(peer->port());
    Health health = check_health(addr, password, lang);

    const std::string request = peer->last_request();
    QM_FUZZ_CHECK(request.starts_with("GET /api/health HTTP/1.1\r\nHost: " + addr + "\r\n"));
    const auto auth = request.find("Authorization: Basic ");
    QM_FUZZ_CHECK((auth != std::string::npos) == password.has_value());
    if (password) {
        auto start = auth + 21;
        QM_FUZZ_CHECK(decode_base64(request.substr(start, request.find("\r\n", start) - start)) ==
                      "quor:" + *password);
    }

    const std::string text = util::lossy_utf8(input);
    // A head, and its body with any chunked framing undone; without one there is no answer at all.
    const auto answer = http::parse_answer(input);
    if (auto* healthy = std::get_if<Healthy>(&health)) {
        QM_FUZZ_CHECK(fuzz::says_200(input.substr(0, input.find("\r\n\r\n"))));
        QM_FUZZ_CHECK(answer.has_value());
        const std::string body = util::lossy_utf8(answer->body);
        QM_FUZZ_CHECK(body.find(R"("name":"quor-mirel")") != std::string::npos);
        QM_FUZZ_CHECK(healthy->files == parse_asset_files(body));
        if (!http::is_chunked(answer->head))
            QM_FUZZ_CHECK(std::string_view(text).substr(text.find("\r\n\r\n") + 4) == body);
    } else if (auto* wrong = std::get_if<Wrong>(&health)) {
        // The message goes into the status page as a JSON string: text that is not UTF-8 would vanish there.
        QM_FUZZ_CHECK(!wrong->message.empty() && util::is_utf8(wrong->message));
        QM_FUZZ_CHECK(answer.has_value());
    }
    return 0;
}
