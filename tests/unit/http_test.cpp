// The loopback probe against scripted peers: what counts as an answer, and how long a bad peer can hold it.
#include "http.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "free_port.hpp"
#include "tcp_fixture.hpp"

using namespace std::chrono_literals;
using testing_support::TcpFixture;

namespace {

using Clock = std::chrono::steady_clock;

struct Timed {
    std::optional<std::string> body;
    Clock::duration took;
};

Timed probe(std::uint16_t port, std::string_view path = "/api/desktop/running") {
    auto start = Clock::now();
    auto body = http::get_body(port, path);
    return {std::move(body), Clock::now() - start};
}

struct AnswerCase {
    const char* name;
    std::string answer;
    std::optional<std::string> body;
};

class ProbeAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ProbeAnswers, BodyOnlyForA200WithAHead) {
    TcpFixture peer(TcpFixture::answer(GetParam().answer));
    EXPECT_EQ(http::get_body(peer.port(), "/x"), GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(
    Http, ProbeAnswers,
    ::testing::Values(
        AnswerCase{"ok_trimmed", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n \t{\"a\":1}\r\n",
                   "{\"a\":1}"},
        AnswerCase{"http10", "HTTP/1.0 200 OK\r\n\r\nyes", "yes"},
        AnswerCase{"not_found_with_body", "HTTP/1.1 404 Not Found\r\n\r\n{\"sessions\":[\"a\"]}",
                   std::nullopt},
        AnswerCase{"no_reason_phrase", "HTTP/1.1 200\r\n\r\nbody", std::nullopt},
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

TEST(Http, SendsThePathUnchangedWithHostAndClose) {
    TcpFixture peer(TcpFixture::answer("HTTP/1.1 200 OK\r\n\r\n{}"));
    ASSERT_EQ(http::get_body(peer.port(), "/api/desktop/alive?client=main"), "{}");
    EXPECT_EQ(peer.last_request(),
              "GET /api/desktop/alive?client=main HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

TEST(Http, NobodyListeningGivesNothingAtOnce) {
    auto result = probe(testing_support::free_loopback_port());
    EXPECT_FALSE(result.body);
    EXPECT_LT(result.took, 300ms);
}

// Peers that hold the probe: each must give up on its own limit.
TEST(Http, SilentPeerGivesNothingAfterTheReadLimit) {
    TcpFixture peer(TcpFixture::silent());
    auto result = probe(peer.port());
    EXPECT_FALSE(result.body);
    EXPECT_GE(result.took, 450ms);
    EXPECT_LT(result.took, 1000ms);
}

TEST(Http, AnswerWithoutCloseIsNoAnswer) {
    TcpFixture peer([](TcpFixture::Connection& c) {
        c.read_request();
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
        c.hold_until_closed();
    });
    auto result = probe(peer.port());
    EXPECT_FALSE(result.body);
    EXPECT_LT(result.took, 1000ms);
}

TEST(Http, TricklingPeerIsCutOffByTheOverallDeadline) {
    // Each byte arrives inside the 500 ms read limit; only the overall deadline ends it.
    TcpFixture peer(TcpFixture::trickle("HTTP/1.1 200 OK\r\n\r\n{\"sessions\":[]}", 400ms));
    auto result = probe(peer.port());
    EXPECT_FALSE(result.body);
    EXPECT_GE(result.took, 1400ms);
    EXPECT_LT(result.took, 2000ms);
}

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
    EXPECT_FALSE(http::get_body(peer.port(), "/"));
}

TEST(Http, PeerResetsGiveNothingAndNoSigpipe) {
    // The default action of SIGPIPE ends the process: this test only passes if writes never raise it.
    auto previous = ::signal(SIGPIPE, SIG_DFL);
    {
        TcpFixture peer(TcpFixture::reset_after_request());
        EXPECT_FALSE(http::get_body(peer.port(), "/"));
    }
    {
        // A request far larger than the socket buffers is still being written when the reset arrives.
        TcpFixture peer(TcpFixture::hang_up_then_reset());
        EXPECT_FALSE(http::get_body(peer.port(), "/" + std::string(8 * 1024 * 1024, 'p')));
    }
    ::signal(SIGPIPE, previous);
}

}  // namespace
