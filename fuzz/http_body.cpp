// The loopback probe's handling of an answer: a peer on 127.0.0.1 sends the fuzzer's bytes as the whole
// answer.
#include "check.hpp"
#include "http.hpp"
#include "loopback_peer.hpp"
#include "util/utf8.hpp"

namespace {

bool ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    static fuzz::LoopbackPeer* peer = new fuzz::LoopbackPeer;
    const std::string_view answer = fuzz::bytes(data, size);
    peer->answer_with(answer);

    auto body = http::get_body(peer->port(), "/api/desktop/running");
    QM_FUZZ_CHECK(peer->last_request().starts_with("GET /api/desktop/running HTTP/1.1\r\n"));
    if (!body) return 0;
    // Only a well-formed 200 answer has a body, and the body is what followed the head, trimmed.
    QM_FUZZ_CHECK(util::is_utf8(answer));
    auto blank = answer.find("\r\n\r\n");
    QM_FUZZ_CHECK(blank != std::string_view::npos);
    QM_FUZZ_CHECK(answer.substr(0, answer.find('\n')).find(" 200 ") != std::string_view::npos);
    QM_FUZZ_CHECK(answer.substr(blank + 4).find(*body) != std::string_view::npos);
    // Trimming must never cut a character in two.
    QM_FUZZ_CHECK(util::is_utf8(*body));
    QM_FUZZ_CHECK(body->empty() || (!ascii_space(body->front()) && !ascii_space(body->back())));
    return 0;
}
