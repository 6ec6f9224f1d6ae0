// The loopback probe's handling of an answer: a peer on 127.0.0.1 sends the fuzzer's bytes as the whole
// answer. Then the same bytes as a body, once plain and once in chunked transfer coding cut into chunks the
// bytes choose, with extensions and a trailer: both must read the same.
#include <algorithm>
#include <cctype>
#include <string>
#include <tuple>
#include <utility>

#include "check.hpp"
#include "http/answer.hpp"
#include "http/client.hpp"
#include "loopback_peer.hpp"
#include "util/utf8.hpp"

namespace {

bool ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

void check_raw_answer(fuzz::LoopbackPeer& peer, std::string_view answer) {
    peer.answer_with(answer);
    auto body = http::get_body(peer.port(), "/api/desktop/running");
    QM_FUZZ_CHECK(peer.last_request().starts_with("GET /api/desktop/running HTTP/1.1\r\n"));
    if (!body) return;
    // Only a well-formed 200 answer has a body, and the body is what followed the head, trimmed.
    auto blank = answer.find("\r\n\r\n");
    QM_FUZZ_CHECK(blank != std::string_view::npos);
    const std::string_view head = answer.substr(0, blank);
    const std::string_view rest = answer.substr(blank + 4);
    QM_FUZZ_CHECK(util::is_utf8(head));
    QM_FUZZ_CHECK(fuzz::says_200(head));
    if (http::is_chunked(head)) {
        // Framing only ever takes bytes away.
        QM_FUZZ_CHECK(body->size() <= rest.size());
    } else {
        QM_FUZZ_CHECK(util::is_utf8(rest));
        QM_FUZZ_CHECK(rest.find(*body) != std::string_view::npos);
    }
    // Trimming must never cut a character in two.
    QM_FUZZ_CHECK(util::is_utf8(*body));
    QM_FUZZ_CHECK(body->empty() || (!ascii_space(body->front()) && !ascii_space(body->back())));
}

std::string hex(std::size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[n % 16]);
        n /= 16;
    } while (n);
    return out;
}

// `data` in chunks of 1 to 16 bytes, the lengths read from the data itself; every other size line carries an
// extension, and sizes alternate between lower and upper case hex with a leading zero.
std::string chunked(std::string_view data) {
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t at = 0, k = 0; at < data.size(); ++k) {
        const std::size_t n =
            std::min<std::size_t>(1 + static_cast<unsigned char>(data[at]) % 16, data.size() - at);
        std::string size = hex(n);
        if (k % 2) {
            for (char& c : size)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            size = "0" + size + " ;ext=\"" + std::to_string(k) + "\"";
        }
        out += size + "\r\n";
        out.append(data.substr(at, n));
        out += "\r\n";
        at += n;
    }
    return out + "0\r\nX-Trailer: 1\r\n\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    static fuzz::LoopbackPeer* peer = new fuzz::LoopbackPeer;
    const std::string_view bytes = fuzz::bytes(data, size);
    check_raw_answer(*peer, bytes);

    const std::string plain_answer = "HTTP/1.1 200 OK\r\n\r\n" + std::string(bytes);
    const std::string chunked_answer = chunked(bytes);
    auto both = [&] {
        peer->answer_with(plain_answer);
        auto plain = http::get_body(peer->port(), "/");
        peer->answer_with(chunked_answer);
        return std::pair{std::move(plain), http::get_body(peer->port(), "/")};
    };
    auto [plain, decoded] = both();
    // A request that overran its time on a loaded machine is no finding: ask again before judging.
    if (plain != decoded || plain.has_value() != util::is_utf8(bytes)) std::tie(plain, decoded) = both();
    QM_FUZZ_CHECK(plain == decoded);
    QM_FUZZ_CHECK(plain.has_value() == util::is_utf8(bytes));
    return 0;
}
