// The loopback probe against scripted peers: what counts as an answer, and how long a bad peer can hold it.
#include "http/client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "flows/quit.hpp"
#include "free_port.hpp"
#include "os/fd.hpp"
#include "tcp_fixture.hpp"

using namespace std::chrono_literals;
using testing_support::TcpFixture;

namespace {

using Clock = std::chrono::steady_clock;

struct Timed {
    http::Reply body;
    Clock::duration took;
};

Timed probe(std::uint16_t port, std::string_view path = "/api/desktop/running") {
    auto start = Clock::now();
    auto body = http::get(port, path);
    return {std::move(body), Clock::now() - start};
}

// Why there was no body; nothing when there was one.
std::optional<http::NoBody> miss(const http::Reply& reply) {
    if (reply) return std::nullopt;
    return reply.error();
}

struct AnswerCase {
    const char* name;
    std::string answer;
    std::optional<std::string> body;
};

class ProbeAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ProbeAnswers, BodyOnlyForA200WithAHead) {
    TcpFixture peer(TcpFixture::answer(GetParam().answer));
    auto reply = http::get(peer.port(), "/x");
    EXPECT_EQ(reply ? std::optional(*reply) : std::nullopt, GetParam().body);
    // A whole answer came: when it is not a body, it is an unusable one, never a missing one.
    if (!GetParam().body) {
        EXPECT_EQ(miss(reply), http::NoBody::Unusable);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Http, ProbeAnswers,
    ::testing::Values(
        AnswerCase{"ok_trimmed", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n \t{\"a\":1}\r\n",
                   "{\"a\":1}"},
        AnswerCase{"http10", "HTTP/1.0 200 OK\r\n\r\nyes", "yes"},
        AnswerCase{"not_found_with_body", "HTTP/1.1 404 Not Found\r\n\r\n{\"sessions\":[\"a\"]}",
                   std::nullopt},
        // The status line as HTTP writes it: the reason phrase may be missing or empty.
        AnswerCase{"no_reason_phrase", "HTTP/1.1 200\r\n\r\nbody", "body"},
        AnswerCase{"no_reason_phrase_http10", "HTTP/1.0 200\r\nX: y\r\n\r\nbody", "body"},
        AnswerCase{"empty_reason_phrase", "HTTP/1.1 200 \r\n\r\nbody", "body"},
        AnswerCase{"no_reason_phrase_bare_line_feed", "HTTP/1.1 200\nX: y\r\n\r\nbody", "body"},
        AnswerCase{"code_longer_than_200", "HTTP/1.1 2000\r\n\r\nbody", std::nullopt},
        AnswerCase{"200_as_the_reason_of_another_code", "HTTP/1.1 404 200 \r\n\r\nbody", std::nullopt},
        AnswerCase{"other_version", "HTTP/2 200 OK\r\n\r\nbody", std::nullopt},
        AnswerCase{"not_at_the_start", "XHTTP/1.1 200 OK\r\n\r\nbody", std::nullopt},
        AnswerCase{"200_only_in_a_later_line", "HTTP/1.1 500 Oops\r\nX-Note: a 200 b\r\n\r\nbody",
                   std::nullopt},
        AnswerCase{"lf_after_status_line", "HTTP/1.1 200 OK\nX: y\r\n\r\nbody", "body"},
        AnswerCase{"whitespace_body", "HTTP/1.1 200 OK\r\n\r\n \r\n\t ", ""},
        AnswerCase{"empty_body", "HTTP/1.1 200 OK\r\n\r\n", ""},
        AnswerCase{"blank_line_inside_body", "HTTP/1.1 200 OK\r\n\r\na\r\n\r\nb", "a\r\n\r\nb"},
        AnswerCase{"unicode_blanks_trimmed", "HTTP/1.1 200 OK\r\n\r\n\xC2\xA0ok \xE3\x80\x80", "ok"},
        AnswerCase{"no_blank_line", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", std::nullopt},
        AnswerCase{"nothing_at_all", "", std::nullopt},
        AnswerCase{"invalid_utf8_body", "HTTP/1.1 200 OK\r\n\r\n\xff\xfe", std::nullopt},
        AnswerCase{"cut_utf8_sequence", "HTTP/1.1 200 OK\r\n\r\nab\xE4\xB8", std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

const std::string kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// Bodies in chunked transfer coding, as HTTP/1.1 servers send dynamic answers: the data without the framing,
// or nothing when the framing is broken.
INSTANTIATE_TEST_SUITE_P(
    Chunked, ProbeAnswers,
    ::testing::Values(
        AnswerCase{"valid", kChunked + "d\r\n{\"sessions\":[\r\n6\r\n\"a\",\"b\r\n3\r\n\"]}\r\n0\r\n\r\n",
                   "{\"sessions\":[\"a\",\"b\"]}"},
        AnswerCase{"character_split_across_chunks", kChunked + "2\r\n\xE4\xB8\r\n1\r\n\xAD\r\n0\r\n\r\n",
                   "\xE4\xB8\xAD"},
        AnswerCase{"extensions_ignored",
                   kChunked + "5;name=\"v;x\"\r\nhello\r\n3 ; a=b\r\n!!!\r\n0;last\r\n\r\n", "hello!!!"},
        AnswerCase{"trailers_skipped", kChunked + "2\r\nok\r\n0\r\nX-Checksum: 1\r\nX-Other: 2\r\n\r\n",
                   "ok"},
        AnswerCase{"hex_sizes_any_case_and_leading_zeros",
                   kChunked + "00A\r\n0123456789\r\nb\r\nabcdefghijk\r\n0000\r\n\r\n",
                   "0123456789abcdefghijk"},
        AnswerCase{"field_name_and_coding_any_case",
                   "HTTP/1.1 200 OK\r\ntransfer-encoding:  CHUNKED \r\n\r\n2\r\nok\r\n0\r\n\r\n", "ok"},
        AnswerCase{
            "chunked_last_of_two_fields",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
            "ok"},
        AnswerCase{"data_trimmed_after_decoding", kChunked + "3\r\n \n{\r\n2\r\n}\t\r\n0\r\n\r\n", "{}"},
        AnswerCase{"no_data_at_all", kChunked + "0\r\n\r\n", ""},
        AnswerCase{"what_follows_the_end_is_not_the_body", kChunked + "2\r\nok\r\n0\r\n\r\ngarbage", "ok"},
        AnswerCase{"other_coding_is_not_decoded",
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n2\r\nok", "2\r\nok"},
        AnswerCase{"chunked_in_another_field",
                   "HTTP/1.1 200 OK\r\nX-Transfer-Encoding: chunked\r\n\r\n2\r\nok", "2\r\nok"},
        AnswerCase{"cut_in_a_chunk", kChunked + "a\r\n01234", std::nullopt},
        AnswerCase{"cut_before_the_last_chunk", kChunked + "2\r\nok\r\n", std::nullopt},
        AnswerCase{"cut_in_the_trailers", kChunked + "2\r\nok\r\n0\r\nX-Checksum: 1\r\n", std::nullopt},
        AnswerCase{"cut_before_the_final_blank_line", kChunked + "2\r\nok\r\n0\r\n", std::nullopt},
        AnswerCase{"size_not_hex", kChunked + "zz\r\nok\r\n0\r\n\r\n", std::nullopt},
        AnswerCase{"size_missing", kChunked + "\r\nok\r\n0\r\n\r\n", std::nullopt},
        AnswerCase{"junk_after_the_size", kChunked + "2x\r\nok\r\n0\r\n\r\n", std::nullopt},
        AnswerCase{"negative_size", kChunked + "-2\r\nok\r\n0\r\n\r\n", std::nullopt},
        AnswerCase{"data_longer_than_its_size", kChunked + "2\r\nokay\r\n0\r\n\r\n", std::nullopt},
        AnswerCase{"bare_line_feeds", kChunked + "2\nok\n0\n\n", std::nullopt},
        AnswerCase{"size_that_would_wrap", kChunked + "10000000000000002\r\nok\r\n0\r\n\r\n", std::nullopt},
        AnswerCase{"size_beyond_the_answer", kChunked + "ffffffff\r\nok\r\n0\r\n\r\n", std::nullopt},
        AnswerCase{"invalid_utf8_in_the_data", kChunked + "2\r\n\xff\xfe\r\n0\r\n\r\n", std::nullopt},
        AnswerCase{"not_200",
                   "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
                   std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The answer arrives in pieces cut inside a chunk's size line, its data and its closing line break.
TEST(Http, ChunkedAnswerSplitMidChunkIsReadWhole) {
    const std::vector<std::string> pieces = {kChunked + "1", "2\r\n{\"sessions\":", "[\"a\"]}\r", "\n0\r\n",
                                             "\r\n"};
    TcpFixture peer([&](TcpFixture::Connection& c) {
        c.read_request();
        for (const auto& piece : pieces) {
            c.send(piece);
            c.pause(30ms);
        }
    });
    EXPECT_EQ(http::get_body(peer.port(), "/api/desktop/running"), "{\"sessions\":[\"a\"]}");
}

// A chunked running state that lists sessions must count them: read with its framing in it, it would count
// as none, and quitting would end them without asking.
TEST(Http, ChunkedRunningStateKeepsItsSessions) {
    TcpFixture peer(TcpFixture::answer(
        kChunked + "1a\r\n{\"sessions\":[\"build\"],\"lan\r\nb\r\ng\":\"zh-CN\"}\r\n0\r\n\r\n"));
    const auto state = quit::running_state(peer.port());
    EXPECT_EQ(state.sessions, std::vector<std::string>{"build"});
    EXPECT_EQ(state.lang, i18n::Lang::SimplifiedChinese);
}

TEST(Http, ChunkedAnswersAreCappedAtOneMebibyteToo) {
    const std::size_t cap = 1024 * 1024;
    // Framing included: the cap is on what the peer sends.
    auto chunked_answer = [&](std::size_t total) {
        const std::string end = "\r\n0\r\n\r\n";
        const std::size_t fixed = kChunked.size() + 8 + 2 + end.size();  // "%08zx\r\n"
        const std::size_t data = total - fixed;
        char size[16];
        std::snprintf(size, sizeof size, "%08zx", data);
        return std::pair{kChunked + size + "\r\n" + std::string(data, 'a') + end, data};
    };
    {
        const auto [answer, data] = chunked_answer(cap);
        ASSERT_EQ(answer.size(), cap);
        TcpFixture peer(TcpFixture::answer(answer));
        auto body = http::get_body(peer.port(), "/");
        ASSERT_TRUE(body);
        EXPECT_EQ(body->size(), data);
    }
    const auto [answer, data] = chunked_answer(cap + 1);
    TcpFixture peer(TcpFixture::answer(answer));
    EXPECT_FALSE(http::get_body(peer.port(), "/"));
}

TEST(Http, SendsThePathUnchangedWithHostAndClose) {
    TcpFixture peer(TcpFixture::answer("HTTP/1.1 200 OK\r\n\r\n{}"));
    ASSERT_EQ(http::get_body(peer.port(), "/api/desktop/alive?client=main"), "{}");
    EXPECT_EQ(peer.last_request(),
              "GET /api/desktop/alive?client=main HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

// Peers that hold the probe: each must give up on its own limit, and nobody listening gives nothing at once.
struct HoldCase {
    const char* name;
    std::optional<TcpFixture::Script> peer;  // nobody listens without one
    std::chrono::milliseconds at_least;
    std::chrono::milliseconds below;
    http::NoBody why;  // refused is unreachable; a peer that took the request and held it gave no answer
};

void PrintTo(const HoldCase& c, std::ostream* out) {
    *out << c.name;
}

class ProbeHolds : public ::testing::TestWithParam<HoldCase> {};

TEST_P(ProbeHolds, GiveNothingWithinTheirLimit) {
    const HoldCase& c = GetParam();
    std::optional<TcpFixture> peer;
    if (c.peer) peer.emplace(*c.peer);
    auto result = probe(peer ? peer->port() : testing_support::free_loopback_port());
    EXPECT_EQ(miss(result.body), c.why);
    EXPECT_GE(result.took, c.at_least);
    EXPECT_LT(result.took, c.below);
}

INSTANTIATE_TEST_SUITE_P(
    Http, ProbeHolds,
    ::testing::Values(HoldCase{"nobody_listening_at_once", std::nullopt, 0ms, 300ms,
                               http::NoBody::Unreachable},
                      HoldCase{"silent_peer_after_the_read_limit", TcpFixture::silent(), 450ms, 1000ms,
                               http::NoBody::NoAnswer},
                      HoldCase{"answer_without_close_is_no_answer",
                               [](TcpFixture::Connection& c) {
                                   c.read_request();
                                   c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
                                   c.hold_until_closed();
                               },
                               0ms, 1000ms, http::NoBody::NoAnswer},
                      // Each byte arrives inside the 500 ms read limit; only the overall deadline ends it.
                      HoldCase{"trickling_peer_cut_off_by_the_overall_deadline",
                               TcpFixture::trickle("HTTP/1.1 200 OK\r\n\r\n{\"sessions\":[]}", 400ms), 1400ms,
                               2000ms, http::NoBody::NoAnswer}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Http, AnswersAreCappedAtOneMebibyte) {
    const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
    const std::size_t cap = 1024 * 1024;
    {
        TcpFixture peer(TcpFixture::answer(head + std::string(cap - head.size(), 'a')));
        auto body = http::get_body(peer.port(), "/");
        ASSERT_TRUE(body);
        EXPECT_EQ(body->size(), cap - head.size());
    }
    TcpFixture peer(TcpFixture::answer(head + std::string(cap - head.size() + 1, 'a')));
    EXPECT_EQ(miss(http::get(peer.port(), "/")), http::NoBody::Unusable);
}

TEST(Http, PeerResetsGiveNothingAndNoSigpipe) {
    // The default action of SIGPIPE ends the process: this test only passes if writes never raise it.
    auto previous = ::signal(SIGPIPE, SIG_DFL);
    {
        TcpFixture peer(TcpFixture::reset_after_request());
        EXPECT_EQ(miss(http::get(peer.port(), "/")), http::NoBody::Unusable);
    }
    {
        // A request far larger than the socket buffers is still being written when the reset arrives.
        TcpFixture peer(TcpFixture::hang_up_then_reset());
        EXPECT_FALSE(http::get_body(peer.port(), "/" + std::string(8 * 1024 * 1024, 'p')));
    }
    ::signal(SIGPIPE, previous);
}

// A listener that never accepts and whose accept queue is full: the kernel drops every further SYN, so a
// connect stays pending, as it does with a live server too busy to accept.
class FullAcceptQueue {
  public:
    FullAcceptQueue() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (!listener_ || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listener_.get(), 0) != 0 ||
            ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        // Clients until one is left waiting: the queue is full from then on.
        for (int i = 0; i < 16 && !full_; ++i) {
            os::Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            if (::connect(client.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 &&
                errno == EINPROGRESS) {
                pollfd p{client.get(), POLLOUT, 0};
                full_ = ::poll(&p, 1, 200) == 0;
            }
            clients_.push_back(std::move(client));
        }
    }
    std::uint16_t port() const { return port_; }
    bool full() const { return full_; }

  private:
    os::Fd listener_;
    std::vector<os::Fd> clients_;
    std::uint16_t port_ = 0;
    bool full_ = false;
};

// A connect that is not taken within its limit is a server too busy to answer, not one that is gone: the
// quit flow asks instead of ending the sessions.
TEST(Http, ConnectTimeOutOnAFullAcceptQueueIsNoAnswer) {
    FullAcceptQueue busy;
    ASSERT_TRUE(busy.full());
    auto result = probe(busy.port());
    EXPECT_EQ(miss(result.body), http::NoBody::NoAnswer);
    EXPECT_GE(result.took, 450ms);
    EXPECT_LT(result.took, 1000ms);
    EXPECT_TRUE(quit::parse_running_state(result.body).unknown);
}

}  // namespace
