// The readiness health request: against scripted peers for the exact bytes, against the real companion for
// the fault modes it offers; and the asset count read from a health body.
#include "supervisor/health.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "companion.hpp"
#include "free_port.hpp"
#include "tcp_fixture.hpp"

using namespace std::chrono_literals;
using i18n::Lang;
using testing_support::Companion;
using testing_support::TcpFixture;

namespace {

const std::string not_ours_en = "The port is held by another program (health response is not quor-mirel)";

// A readable form of a Health for failure messages and comparisons.
std::string show(const Health& h) {
    if (auto* ok = std::get_if<Healthy>(&h)) return "Healthy(" + std::to_string(ok->files) + ")";
    if (std::holds_alternative<NotReady>(h)) return "NotReady";
    return "Wrong(" + std::get<Wrong>(h).message + ")";
}

struct AnswerCase {
    const char* name;
    std::string answer;
    std::string expected;  // show() of the result
};

class HealthAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(HealthAnswers, Classified) {
    TcpFixture peer(TcpFixture::answer(GetParam().answer));
    EXPECT_EQ(show(check_health(peer.addr(), std::nullopt, Lang::English)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Health, HealthAnswers,
    ::testing::Values(
        AnswerCase{"ok", "HTTP/1.1 200 OK\r\n\r\n{\"name\":\"quor-mirel\",\"files\":12}", "Healthy(12)"},
        AnswerCase{"http10", "HTTP/1.0 200 OK\r\n\r\n{\"name\":\"quor-mirel\",\"files\":3}", "Healthy(3)"},
        // The status line is read as the loopback probe reads it: the code whole, a reason phrase or none.
        AnswerCase{"no_reason_phrase", "HTTP/1.1 200\r\n\r\n{\"name\":\"quor-mirel\",\"files\":5}",
                   "Healthy(5)"},
        AnswerCase{"code_longer_than_200", "HTTP/1.1 2000\r\n\r\n{\"name\":\"quor-mirel\"}",
                   "Wrong(" + Lang::health_not_200(Lang::English, "HTTP/1.1 2000") + ")"},
        AnswerCase{"no_files_key", "HTTP/1.1 200 OK\r\n\r\n{\"name\":\"quor-mirel\"}", "Healthy(0)"},
        AnswerCase{"spaced_name", "HTTP/1.1 200 OK\r\n\r\n{\"name\": \"quor-mirel\", \"files\": 12}",
                   "Wrong(" + not_ours_en + ")"},
        AnswerCase{"foreign", "HTTP/1.1 200 OK\r\n\r\n{\"name\":\"other\"}", "Wrong(" + not_ours_en + ")"},
        AnswerCase{"name_only_in_head", "HTTP/1.1 200 OK\r\nX-A: \"name\":\"quor-mirel\"\r\n\r\n{}",
                   "Wrong(" + not_ours_en + ")"},
        AnswerCase{"status_503", "HTTP/1.1 503 Service Unavailable\r\nX: y\r\n\r\n{\"name\":\"quor-mirel\"}",
                   "Wrong(" + Lang::health_not_200(Lang::English, "HTTP/1.1 503 Service Unavailable") + ")"},
        AnswerCase{"http2_status", "HTTP/2 200 OK\r\n\r\n{\"name\":\"quor-mirel\"}",
                   "Wrong(" + Lang::health_not_200(Lang::English, "HTTP/2 200 OK") + ")"},
        AnswerCase{"bad_bytes_in_status", "HTTP/1.1 500 \xff\r\n\r\n",
                   "Wrong(" + Lang::health_not_200(Lang::English, "HTTP/1.1 500 \xEF\xBF\xBD") + ")"},
        AnswerCase{"bad_bytes_in_body", "HTTP/1.1 200 OK\r\n\r\n\xfe{\"name\":\"quor-mirel\",\"files\":2}",
                   "Healthy(2)"},
        AnswerCase{"truncated_head", "HTTP/1.1 200 OK\r\nContent-", "NotReady"},
        // Chunked bodies are read without their framing; broken framing is no answer yet.
        AnswerCase{"chunked_name_split_across_chunks",
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                   "8\r\n{\"name\":\r\n8;x=y\r\n\"quor-mi\r\n"
                   "10\r\nrel\",\"files\":31}\r\n0\r\nX-T: 1\r\n\r\n",
                   "Healthy(31)"},
        AnswerCase{"chunked_foreign",
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
                   "Wrong(" + not_ours_en + ")"},
        AnswerCase{
            "chunked_cut_short",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n20\r\n{\"name\":\"quor-mirel\",\"files\":3}",
            "NotReady"},
        AnswerCase{
            "chunked_malformed",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n{\"name\":\"quor-mirel\",\"files\":3}\r\n0\r\n\r\n",
            "NotReady"},
        AnswerCase{"closed_without_a_word", "", "NotReady"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The health request carries the password and the console is trusted with the page global: only loopback,
// and only the port the server was given.
TEST(Health, OnlyLoopbackAddressesOnTheConfiguredPortAreAccepted) {
    for (auto [addr, port] :
         {std::pair{"127.0.0.1:1", 1}, {"127.255.3.4:30151", 30151}, {"[::1]:8080", 8080}})
        EXPECT_EQ(listen_address_problem(addr, std::uint16_t(port), Lang::English), std::nullopt) << addr;
    for (std::string addr : {"0.0.0.0:80", "10.0.0.1:30151", "128.0.0.1:80", "192.0.2.1:443", "[::]:80",
                             "[::ffff:127.0.0.1]:80", "[fe80::1]:80"}) {
        EXPECT_EQ(listen_address_problem(addr, 80, Lang::English),
                  "quor-mirel announced " + addr +
                      ", which is not a loopback address; the shell sends nothing there")
            << addr;
        EXPECT_EQ(show(check_health(addr, "secret", Lang::English)),
                  "Wrong(quor-mirel announced " + addr +
                      ", which is not a loopback address; the shell sends nothing there)");
    }
    for (std::string addr : {"127.0.0.1:30152", "127.0.0.1:0", "[::1]:30150"})
        EXPECT_EQ(listen_address_problem(addr, 30151, Lang::English),
                  "quor-mirel announced " + addr +
                      ", which is not on its configured port 30151; the shell sends nothing there")
            << addr;
    EXPECT_EQ(listen_address_problem("127.0.0.1:2", 1, Lang::SimplifiedChinese),
              "quor-mirel 报告的监听地址 127.0.0.1:2 不在配置的端口 1 上；桌面壳不会向它发送任何内容");
    EXPECT_EQ(listen_address_problem("127.0.0.1:2", 1, Lang::TraditionalChinese),
              "quor-mirel 回報的監聽位址 127.0.0.1:2 不在設定的連接埠 1 上；桌面殼不會向它傳送任何內容");
    EXPECT_EQ(listen_address_problem("10.0.0.1:1", 1, Lang::SimplifiedChinese),
              "quor-mirel 报告的监听地址 10.0.0.1:1 不是回环地址；桌面壳不会向它发送任何内容");
    EXPECT_EQ(listen_address_problem("10.0.0.1:1", 1, Lang::TraditionalChinese),
              "quor-mirel 回報的監聽位址 10.0.0.1:1 不是回送位址；桌面殼不會向它傳送任何內容");
    EXPECT_EQ(listen_address_problem("localhost:80", 80, Lang::English),
              "Invalid listen address: localhost:80");
}

TEST(Health, InvalidAddressesAreWrongInEveryLanguage) {
    for (std::string addr : {"localhost:80", "127.0.0.1", "127.0.0.1:", "127.0.0.1:99999", "127.0.0.1:-1",
                             "1.2.3:80", "::1:80", "[::1]", ""}) {
        EXPECT_EQ(show(check_health(addr, std::nullopt, Lang::English)),
                  "Wrong(Invalid listen address: " + addr + ")");
        EXPECT_EQ(show(check_health(addr, std::nullopt, Lang::SimplifiedChinese)),
                  "Wrong(监听地址非法：" + addr + ")");
        EXPECT_EQ(show(check_health(addr, std::nullopt, Lang::TraditionalChinese)),
                  "Wrong(監聽位址無效：" + addr + ")");
    }
}

TEST(Health, ForeignAnswerIsWordedInEveryLanguage) {
    TcpFixture peer(TcpFixture::answer("HTTP/1.1 200 OK\r\n\r\n{}"));
    EXPECT_EQ(show(check_health(peer.addr(), std::nullopt, Lang::SimplifiedChinese)),
              "Wrong(端口由其他程序占用（健康响应不是 quor-mirel）)");
    EXPECT_EQ(show(check_health(peer.addr(), std::nullopt, Lang::TraditionalChinese)),
              "Wrong(連接埠由其他程式佔用（健康回應不是 quor-mirel）)");
}

TEST(Health, NobodyListeningIsNotReady) {
    auto port = std::to_string(testing_support::free_loopback_port());
    EXPECT_EQ(show(check_health("127.0.0.1:" + port, std::nullopt, Lang::English)), "NotReady");
    // An IPv6 address parses; with nobody there (or no IPv6 at all) it is just not ready.
    EXPECT_EQ(show(check_health("[::1]:" + port, std::nullopt, Lang::English)), "NotReady");
}

TEST(Health, SlowPeersAreNotReadyWithinTheLimits) {
    using Clock = std::chrono::steady_clock;
    {
        TcpFixture peer(TcpFixture::silent());
        auto start = Clock::now();
        EXPECT_EQ(show(check_health(peer.addr(), std::nullopt, Lang::English)), "NotReady");
        EXPECT_GE(Clock::now() - start, 550ms);
        EXPECT_LT(Clock::now() - start, 1200ms);
    }
    // Every byte inside the 600 ms read limit; the overall deadline ends it.
    TcpFixture peer(
        TcpFixture::trickle("HTTP/1.1 200 OK\r\n\r\n{\"name\":\"quor-mirel\",\"files\":1}", 500ms));
    auto start = Clock::now();
    EXPECT_EQ(show(check_health(peer.addr(), std::nullopt, Lang::English)), "NotReady");
    EXPECT_GE(Clock::now() - start, 1700ms);
    EXPECT_LT(Clock::now() - start, 2500ms);
}

TEST(Health, OversizedAnswerIsNotReady) {
    TcpFixture peer(TcpFixture::answer("HTTP/1.1 200 OK\r\n\r\n{\"name\":\"quor-mirel\",\"files\":1}" +
                                       std::string(1024 * 1024, ' ')));
    EXPECT_EQ(show(check_health(peer.addr(), std::nullopt, Lang::English)), "NotReady");
}

TEST(Health, RequestCarriesHostAndBasicAuthorization) {
    TcpFixture peer(TcpFixture::answer("HTTP/1.1 200 OK\r\n\r\n{\"name\":\"quor-mirel\",\"files\":1}"));
    check_health(peer.addr(), std::nullopt, Lang::English);
    EXPECT_EQ(peer.last_request(),
              "GET /api/health HTTP/1.1\r\nHost: " + peer.addr() + "\r\nConnection: close\r\n\r\n");

    // Every padding length of base64, and a password that is not ASCII.
    const std::pair<std::string, std::string> cases[] = {
        {"", "cXVvcjo="},
        {"a", "cXVvcjph"},
        {"ab", "cXVvcjphYg=="},
        {"abc", "cXVvcjphYmM="},
        {"secret", "cXVvcjpzZWNyZXQ="},
        {"pässwörd", "cXVvcjpww6Rzc3fDtnJk"},
    };
    for (const auto& [password, encoded] : cases) {
        check_health(peer.addr(), password, Lang::English);
        EXPECT_EQ(peer.last_request(), "GET /api/health HTTP/1.1\r\nHost: " + peer.addr() +
                                           "\r\nConnection: close\r\nAuthorization: Basic " + encoded +
                                           "\r\n\r\n")
            << password;
    }
}

// The companion's health fault modes, as the readiness check sees them.
struct ModeCase {
    const char* name;
    std::map<std::string, std::string> env;
    std::string expected;
};

class HealthAgainstCompanion : public ::testing::TestWithParam<ModeCase> {};

TEST_P(HealthAgainstCompanion, Classified) {
    Companion companion({.env = GetParam().env});
    EXPECT_EQ(show(check_health(companion.addr(), std::nullopt, Lang::English)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Health, HealthAgainstCompanion,
    ::testing::Values(
        ModeCase{"ok", {}, "Healthy(24)"},
        ModeCase{"asset_count", {{"QUOR_COMPANION_ASSET_FILES", "7"}}, "Healthy(7)"},
        ModeCase{"no_assets", {{"QUOR_COMPANION_ASSET_FILES", "0"}}, "Healthy(0)"},
        ModeCase{"nofiles", {{"QUOR_COMPANION_HEALTH", "nofiles"}}, "Healthy(0)"},
        ModeCase{"spaced", {{"QUOR_COMPANION_HEALTH", "spaced"}}, "Wrong(" + not_ours_en + ")"},
        ModeCase{"foreign", {{"QUOR_COMPANION_HEALTH", "foreign"}}, "Wrong(" + not_ours_en + ")"},
        ModeCase{"status_503",
                 {{"QUOR_COMPANION_HEALTH", "status:503"}},
                 "Wrong(" + Lang::health_not_200(Lang::English, "HTTP/1.1 503 Service Unavailable") + ")"},
        ModeCase{"never", {{"QUOR_COMPANION_HEALTH", "never"}}, "NotReady"},
        ModeCase{"password_missing",
                 {{"QUOR_WEB_PASSWORD", "s3cret"}},
                 "Wrong(" + Lang::health_not_200(Lang::English, "HTTP/1.1 401 Unauthorized") + ")"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Health, PasswordIsCheckedByTheCompanion) {
    Companion companion({.env = {{"QUOR_WEB_PASSWORD", "s3cret: ü"}}});
    EXPECT_EQ(show(check_health(companion.addr(), "s3cret: ü", Lang::English)), "Healthy(24)");
    EXPECT_EQ(show(check_health(companion.addr(), "s3cret", Lang::English)),
              "Wrong(" + Lang::health_not_200(Lang::English, "HTTP/1.1 401 Unauthorized") + ")");
}

struct FilesCase {
    std::string body;
    std::uint64_t files;
};

TEST(Health, AssetFilesFromTheBody) {
    const FilesCase cases[] = {
        {R"({"files":12})", 12},
        {R"({"files": 12})", 12},
        {"{\"files\":\t\r\n 7,", 7},
        {R"({"files":0012})", 12},
        {R"({"files":12abc})", 12},
        {R"({"files":1,"x":{"files":2}})", 1},
        {R"({"files":18446744073709551615})", std::numeric_limits<std::uint64_t>::max()},
        {R"({"files":18446744073709551616})", 0},
        {R"({"files":99999999999999999999999})", 0},
        {R"({"files":"12"})", 0},
        {R"({"files":-3})", 0},
        {R"({"files":})", 0},
        {R"({"files" : 12})", 0},
        {R"({"name":"quor-mirel"})", 0},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_asset_files(c.body), c.files) << c.body;
}

}  // namespace
