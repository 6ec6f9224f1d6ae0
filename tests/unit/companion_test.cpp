// The development companion as the shell meets it: a real process, its events, its endpoints, how it ends and
// how each fault mode misbehaves.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "companion.hpp"
#include "http/client.hpp"
#include "temp_dir.hpp"

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::Companion;
using testing_support::CompanionOptions;
using testing_support::send_request;

namespace {

using Clock = std::chrono::steady_clock;

// Without a body the result is a null json, which differs from the empty object, so a failed
// request cannot pass for an answer of "{}". A body that is not JSON makes parse throw, which
// fails the test.
json get_json(const Companion& c, const std::string& path) {
    auto body = http::get_body(c.port(), path);
    return body ? json::parse(*body) : json();
}

// Returns the raw response, status line and headers included; callers look for prefixes or
// fragments in it.
std::string post(const Companion& c, const std::string& target) {
    return send_request(c.port(), "POST", target);
}

// Alive and not a zombie: a grandchild whose parent died may wait a moment for its reaper.
bool running(pid_t pid) {
    // The line reads `42 (sh) S 1 ...`, with the state two characters after the closing
    // parenthesis: here that is at 6 and the state at 8. The search runs from the right because a
    // process name may itself contain a parenthesis. For a process that is gone the text is empty,
    // and the answer is false.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

template <class F>
bool eventually(F done, std::chrono::milliseconds timeout) {
    for (auto end = Clock::now() + timeout; Clock::now() < end; std::this_thread::sleep_for(10ms))
        if (done()) return true;
    // One last look after the deadline catches a condition that came true during the final sleep,
    // and means that even a zero timeout checks once.
    return done();
}

TEST(Companion, AnnouncesAssetsThenListening) {
    Companion c;
    ASSERT_NE(c.port(), 0);
    auto lines = c.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "quor-mirel: assets files=24");
    EXPECT_EQ(lines[1], "quor-mirel: listening addr=127.0.0.1:" + std::to_string(c.port()));

    // Zero is announced like any other count instead of the line being left out.
    Companion none({.env = {{"QUOR_COMPANION_ASSET_FILES", "0"}}});
    EXPECT_EQ(none.lines().at(0), "quor-mirel: assets files=0");
}

TEST(Companion, HealthAnswersWithItsNameAndCount) {
    Companion c({.env = {{"QUOR_COMPANION_ASSET_FILES", "9"}}});
    // The raw response is needed to see the headers. The final check also pins the body to the
    // exact bytes after the blank line, so extra fields or spacing would fail.
    auto answer = send_request(c.port(), "GET", "/api/health");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\n{\"name\":\"quor-mirel\",\"version\":\"dev\",\"files\":9}"))
        << answer;
}

TEST(Companion, RunningReportsSessionsAndLanguage) {
    Companion plain;
    // Compared as text, so the order of the keys counts too; parsing would sort them and hide a
    // change.
    EXPECT_EQ(http::get_body(plain.port(), "/api/desktop/running"), R"({"sessions":[],"lang":"en"})");

    // The empty piece in "a,,b" is dropped and does not become a session without a name.
    Companion given({.env = {{"QUOR_COMPANION_SESSIONS", "a,,b"}, {"QUOR_COMPANION_LANG", "zh-TW"}}});
    EXPECT_EQ(http::get_body(given.port(), "/api/desktop/running"),
              R"({"sessions":["a","b"],"lang":"zh-TW"})");
    // A fixed language stays whatever the pages say.
    post(given, "/api/desktop/alive?client=main&lang=en-US");
    EXPECT_EQ(get_json(given, "/api/desktop/running")["lang"], "zh-TW");
}

TEST(Companion, HeartbeatAgesPerClient) {
    Companion c;
    // A client that has never sent a beat gets an empty object, which keeps it apart from one
    // whose age is 0.
    EXPECT_EQ(get_json(c, "/api/desktop/alive?client=main"), json::object());

    EXPECT_TRUE(post(c, "/api/desktop/alive?client=main&lang=zh-CN").starts_with("HTTP/1.1 204 "));
    auto young = get_json(c, "/api/desktop/alive?client=main")["ageMs"];
    // The type is asserted first because get() on a null value would throw instead of failing with
    // a readable message.
    ASSERT_TRUE(young.is_number_unsigned()) << young;
    EXPECT_LT(young.get<std::uint64_t>(), 200u);
    // The age grows with the time since the beat, at the clock's pace.
    const auto beat = Clock::now();
    // Reaching 300 within the limit shows that the age counts milliseconds; in seconds it would
    // take five minutes.
    EXPECT_TRUE(eventually(
        [&] {
            const auto age = get_json(c, "/api/desktop/alive?client=main")["ageMs"];
            return age.is_number_unsigned() && age.get<std::uint64_t>() >= 300u;
        },
        2000ms));
    // `beat` was taken after the real beat, so the true age is a little ahead of this clock. The
    // bound leaves room for slow requests.
    EXPECT_LT(Clock::now() - beat, 1000ms);

    // A beat from one client does not count for another. Without a client name, a GET still
    // answers an empty object, but a POST is refused because there is nobody to record.
    EXPECT_EQ(get_json(c, "/api/desktop/alive?client=quor-mirel-window-0"), json::object());
    EXPECT_EQ(get_json(c, "/api/desktop/alive"), json::object());
    EXPECT_TRUE(post(c, "/api/desktop/alive").starts_with("HTTP/1.1 400 "));
    // Without a fixed language, the running language follows the pages.
    EXPECT_EQ(get_json(c, "/api/desktop/running")["lang"], "zh-CN");
}

TEST(Companion, SessionsCanBeAddedAndEnded) {
    Companion c({.env = {{"QUOR_COMPANION_SESSIONS", "session-2"}}});
    // New names take the lowest free number: session-1 comes first, then session-2 is already
    // taken, so the next is session-3. The list keeps the order of arrival, which is why session-2
    // stays in front.
    EXPECT_NE(post(c, "/api/sessions").find(R"({"name":"session-1"})"), std::string::npos);
    EXPECT_NE(post(c, "/api/sessions").find(R"({"name":"session-3"})"), std::string::npos);
    EXPECT_EQ(get_json(c, "/api/desktop/running")["sessions"], json({"session-2", "session-1", "session-3"}));

    EXPECT_TRUE(post(c, "/api/sessions/end?name=session-2").starts_with("HTTP/1.1 200 "));
    EXPECT_TRUE(
        send_request(c.port(), "DELETE", "/api/sessions?name=session-1").starts_with("HTTP/1.1 200 "));
    // The name was removed above, so ending it again finds nothing.
    EXPECT_TRUE(post(c, "/api/sessions/end?name=session-2").starts_with("HTTP/1.1 404 "));
    EXPECT_EQ(get_json(c, "/api/desktop/running")["sessions"], json({"session-3"}));
}

TEST(Companion, ServesTheConsolePage) {
    Companion c;
    auto page = http::get_body(c.port(), "/");
    ASSERT_TRUE(page);
    EXPECT_NE(page->find("<title>Quor Mirel console</title>"), std::string::npos);
    // The needles are matched against the page's source, not a parsed document, so attribute order
    // counts and the ampersand in the external link is expected in its escaped form.
    for (std::string needle :
         {R"(id="popup-link" href="/?popup=1" target="_blank")",
          R"(id="external-link" href="https://example.org/quor?x=1&amp;y=2" target="_blank")",
          R"(id="mail-link" href="mailto:team@example.org?subject=Quor%20Mirel" target="_blank")",
          R"(id="data-link" href="data:text/html,hello" target="_blank")", R"(id="hang")", "for (;;) {}",
          "Add session", "End session", "__QUOR_MIREL__"})
        EXPECT_NE(page->find(needle), std::string::npos) << needle;
}

TEST(Companion, RecordsEveryRequest) {
    Companion c;
    // Wall-clock time, unlike the steady Clock used elsewhere here, because it is compared with
    // the timestamp the companion writes from its own process.
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    post(c, "/api/desktop/alive?client=main&lang=zh-TW");
    http::get_body(c.port(), "/api/desktop/alive?client=main");
    http::get_body(c.port(), "/no/such/path");
    auto records = c.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_GE(records[0]["t"].get<std::int64_t>(), before);
    // The timestamp cannot be predicted, so it is checked above and removed; the whole object can
    // then be compared, which also catches unexpected fields.
    records[0].erase("t");
    EXPECT_EQ(records[0], json({{"method", "POST"},
                                {"path", "/api/desktop/alive"},
                                {"client", "main"},
                                {"lang", "zh-TW"},
                                {"query", "client=main&lang=zh-TW"}}));
    EXPECT_EQ(records[1]["method"], "GET");
    // A parameter missing from the request is missing from the record, while `query` is always
    // written, as an empty string if need be.
    EXPECT_FALSE(records[1].contains("lang"));
    EXPECT_EQ(records[2]["path"], "/no/such/path");
    EXPECT_EQ(records[2]["query"], "");
    EXPECT_FALSE(records[2].contains("client"));
}

TEST(Companion, PasswordGuardsHealthOnly) {
    Companion c({.env = {{"QUOR_WEB_PASSWORD", "s3cret"}}});
    auto refused = send_request(c.port(), "GET", "/api/health");
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 401 ")) << refused;
    EXPECT_NE(refused.find("WWW-Authenticate: Basic"), std::string::npos);
    // The two credentials differ in a single character near the end, so a check of only the first
    // part would let the second one through.
    EXPECT_TRUE(send_request(c.port(), "GET", "/api/health", "Authorization: Basic cXVvcjpzM2NyZXQ=\r\n")
                    .starts_with("HTTP/1.1 200 "));
    EXPECT_TRUE(send_request(c.port(), "GET", "/api/health", "Authorization: Basic cXVvcjpzM2NyZXU=\r\n")
                    .starts_with("HTTP/1.1 401 "));
    EXPECT_TRUE(http::get_body(c.port(), "/api/desktop/running"));
    // The password must not leak into the log, not even after a refused attempt.
    EXPECT_EQ(c.stderr_text().find("s3cret"), std::string::npos);
}

TEST(Companion, ExitsWithinASecondOfStdinClosing) {
    Companion c;
    // Read before stdin closes, so the measured time covers the whole shutdown.
    auto closed = Clock::now();
    c.close_stdin();
    EXPECT_EQ(c.wait_exit(1000ms), 0);
    EXPECT_LT(Clock::now() - closed, 1000ms);
}

TEST(Companion, IgnoringStdinEofKeepsItUp) {
    Companion c({.env = {{"QUOR_COMPANION_IGNORE_STDIN_EOF", "1"}}});
    c.close_stdin();
    // nullopt means that the process was still running when the wait ran out.
    EXPECT_EQ(c.wait_exit(500ms), std::nullopt);
    EXPECT_TRUE(http::get_body(c.port(), "/api/desktop/running"));
}

TEST(Companion, WithoutTheFlagStdinDoesNotMatter) {
    // The option itself is off here, while the test above leaves it on and overrides it through
    // the environment.
    Companion c({.exit_on_stdin_eof = false});
    c.close_stdin();
    EXPECT_EQ(c.wait_exit(500ms), std::nullopt);
}

TEST(Companion, SigtermEndsItUnlessIgnored) {
    Companion c;
    c.signal(SIGTERM);
    // Status 0 shows that the signal was handled; a process killed by it would give 128 + 15 =
    // 143, as the SIGKILL case below gives 137.
    EXPECT_EQ(c.wait_exit(1000ms), 0);

    Companion stubborn({.env = {{"QUOR_COMPANION_IGNORE_SIGTERM", "1"}}});
    stubborn.signal(SIGTERM);
    EXPECT_EQ(stubborn.wait_exit(500ms), std::nullopt);
    EXPECT_TRUE(http::get_body(stubborn.port(), "/api/desktop/running"));
    stubborn.signal(SIGKILL);
    EXPECT_EQ(stubborn.wait_exit(1000ms), 128 + SIGKILL);
}

TEST(Companion, SecondOnTheSamePortReportsInUse) {
    Companion first;
    const std::string port = std::to_string(first.port());
    // The constructor must not wait for a listening line that will not come.
    Companion second({.port = first.port(), .wait_listening = false});
    EXPECT_EQ(second.wait_exit(2000ms), 1);
    // The process ending and its output being read to the end are separate events. Waiting for
    // both makes lines() complete before it is compared, here and in the other tests of failed
    // starts.
    EXPECT_TRUE(second.wait_stdout_closed());
    EXPECT_EQ(second.lines(),
              std::vector<std::string>{"quor-mirel: bind-failed addr=127.0.0.1:" + port + " kind=in-use"});
    // The first one is not disturbed.
    EXPECT_TRUE(http::get_body(first.port(), "/api/desktop/running"));
}

TEST(Companion, RestartOnTheSamePortWorks) {
    std::uint16_t port;
    {
        Companion first;
        port = first.port();
        http::get_body(port, "/api/desktop/running");  // leaves a connection in TIME_WAIT
        first.close_stdin();
        ASSERT_EQ(first.wait_exit(), 0);
    }
    // Linux refuses to bind a port with connections in TIME_WAIT unless the socket sets
    // SO_REUSEADDR, so this start fails if the companion stops setting it.
    Companion again({.port = port});
    EXPECT_EQ(again.port(), port);
}

TEST(Companion, RefusedBindsReportTheirKind) {
    // Port 1 is privileged; as root, the companion runs without the capability that would allow it.
    std::vector<std::string> unprivileged;
    // Root regains its capabilities when it executes a program, but only within the bounding set,
    // so the capability is taken out there.
    if (::geteuid() == 0) unprivileged = {"setpriv", "--bounding-set", "-net_bind_service"};
    Companion denied({.port = 1, .launcher = unprivileged, .wait_listening = false});
    EXPECT_EQ(denied.wait_exit(), 1);
    EXPECT_TRUE(denied.wait_stdout_closed());
    EXPECT_EQ(denied.lines(),
              std::vector<std::string>{"quor-mirel: bind-failed addr=127.0.0.1:1 kind=permission-denied"});

    // An address this machine does not have.
    Companion elsewhere({.port = 30999,
                         .args = std::vector<std::string>{"--hostname", "192.0.2.1", "--port", "30999"},
                         .wait_listening = false});
    // Neither a taken port nor a missing right, so the failure is reported as `other`.
    EXPECT_EQ(elsewhere.wait_exit(), 1);
    EXPECT_TRUE(elsewhere.wait_stdout_closed());
    EXPECT_EQ(elsewhere.lines(),
              std::vector<std::string>{"quor-mirel: bind-failed addr=192.0.2.1:30999 kind=other"});
}

TEST(Companion, PretendedBindFailures) {
    for (std::string kind : {"permission-denied", "in-use"}) {
        // The environment picks the failure, so both kinds can be had without a second process or
        // a privileged port.
        Companion c({.env = {{"QUOR_COMPANION_BIND_FAIL", kind}}, .port = 30999, .wait_listening = false});
        EXPECT_EQ(c.wait_exit(), 1);
        EXPECT_TRUE(c.wait_stdout_closed());
        EXPECT_EQ(c.lines(),
                  std::vector<std::string>{"quor-mirel: bind-failed addr=127.0.0.1:30999 kind=" + kind});
    }
}

TEST(Companion, CrashModes) {
    Companion at_once({.env = {{"QUOR_COMPANION_CRASH_AFTER_MS", "0"}}, .wait_listening = false});
    // Status 3 belongs to the crash modes: a failed bind ends with 1 and an unusable command line
    // or variable with 2.
    EXPECT_EQ(at_once.wait_exit(), 3);
    EXPECT_TRUE(at_once.wait_stdout_closed());
    // With a delay of 0 the crash comes before even the assets line.
    EXPECT_TRUE(at_once.lines().empty());
    EXPECT_NE(at_once.stderr_text().find("crash"), std::string::npos);

    Companion later({.env = {{"QUOR_COMPANION_CRASH_AFTER_MS", "300"}}});
    auto listening = Clock::now();
    EXPECT_TRUE(http::get_body(later.port(), "/api/desktop/running"));
    EXPECT_EQ(later.wait_exit(2000ms), 3);
    // The bound is below the 300 ms asked for because the companion's timer may start before the
    // test has seen the listening line and read its own clock.
    EXPECT_GE(Clock::now() - listening, 250ms);
}

TEST(Companion, StartupDelayComesBeforeBinding) {
    auto start = Clock::now();
    // By default the constructor returns only after the listening line, so the time around it
    // includes the delay.
    Companion c({.env = {{"QUOR_COMPANION_STARTUP_DELAY_MS", "400"}}});
    EXPECT_GE(Clock::now() - start, 400ms);
}

TEST(Companion, CanKeepTheListeningEventBack) {
    Companion first;  // finds a port nobody uses
    const auto port = first.port();
    first.close_stdin();
    ASSERT_EQ(first.wait_exit(), 0);

    Companion quiet(
        {.env = {{"QUOR_COMPANION_NO_LISTENING_EVENT", "1"}}, .port = port, .wait_listening = false});
    // Only the listening line is held back; the assets line still comes.
    ASSERT_TRUE(quiet.wait_line("quor-mirel: assets "));
    EXPECT_TRUE(eventually([&] { return http::get_body(port, "/api/health").has_value(); }, 2000ms));
    // Health has answered by now, so the companion is known to be listening and the line would be
    // due; the extra 100 ms allow for late output.
    EXPECT_FALSE(quiet.wait_line("quor-mirel: listening", 100ms));
}

TEST(Companion, HealthThatNeverAnswersLeavesTheRestServing) {
    Companion c({.env = {{"QUOR_COMPANION_HEALTH", "never"}}});
    // Several requests in a row, so that a server which gives its only worker to a hanging one
    // would fail the next check.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(http::get_body(c.port(), "/api/health"));
    EXPECT_TRUE(http::get_body(c.port(), "/api/desktop/running"));
    // A hanging handler does not hold the exit back.
    c.close_stdin();
    EXPECT_EQ(c.wait_exit(1000ms), 0);
}

TEST(Companion, NoiseComesBeforeTheEvents) {
    Companion c({.env = {{"QUOR_COMPANION_NOISE", "garbage,invalid-utf8,long-line"}}});
    auto lines = c.lines();
    // The real assets line marks the end of the noise, so everything before it can be checked on
    // its own.
    auto assets = std::find(lines.begin(), lines.end(), "quor-mirel: assets files=24");
    ASSERT_NE(assets, lines.end());
    std::vector<std::string> noise(lines.begin(), assets);
    // Stops the test here if the noise is missing, since back() on an empty vector is undefined.
    ASSERT_GE(noise.size(), 3u);
    // The invalid bytes arrive unchanged, neither dropped nor replaced.
    EXPECT_NE(std::find(noise.begin(), noise.end(), "bytes \xff\xfe are not UTF-8"), noise.end());
    // 204800 characters are over three times the 64 KiB a Linux pipe holds by default, so this
    // line has to be put together from several reads.
    EXPECT_EQ(noise.back(), std::string(200 * 1024, 'x'));
    for (const auto& line : noise)
        EXPECT_FALSE(line.starts_with("quor-mirel: listening ")) << line;
}

TEST(Companion, GrandchildDiesOnlyWithTheGroup) {
    Companion c({.env = {{"QUOR_COMPANION_GRANDCHILD", "1"}}});
    auto line = c.wait_line("quor-mirel: grandchild pid=");
    ASSERT_TRUE(line);
    // Takes the digits after the equals sign: `pid=4711` gives 4711.
    const pid_t grandchild = std::stoi(line->substr(line->find('=') + 1));
    ASSERT_TRUE(running(grandchild));
    // The companion leads the group and the grandchild has stayed in it, which the signal to the
    // group below depends on.
    EXPECT_EQ(::getpgid(grandchild), c.pid());

    c.close_stdin();
    EXPECT_EQ(c.wait_exit(), 0);
    // Gives a grandchild that is about to die with its parent time to do so; checked at once, it
    // might still look alive.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(running(grandchild));
    // SIGTERM to the group is enough: the companion's own signal handling does not reach the grandchild.
    ::kill(-c.pid(), SIGTERM);
    // A process group exists as long as it has a member, so its id still reaches the grandchild
    // after the leader has gone.
    EXPECT_TRUE(eventually([&] { return !running(grandchild); }, 2000ms));
}

TEST(Companion, RejectsAnyOtherCommandLine) {
    // The arguments are accepted in one fixed order and spelling. Among the refused are an empty
    // command line, a port without its value, a host name in place of the address, 70000, which
    // exceeds the highest port 65535, and a number with a sign.
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"--hostname", "127.0.0.1", "--port"},
        {"--port", "30151", "--hostname", "127.0.0.1"},
        {"--hostname", "localhost", "--port", "30151"},
        {"--hostname", "127.0.0.1", "--port", "70000"},
        {"--hostname", "127.0.0.1", "--port", "+1"},
        {"--hostname", "127.0.0.1", "--port", "30151", "--verbose"},
        {"--hostname", "127.0.0.1", "--port", "30151", "--exit-on-stdin-eof", "x"},
    };
    for (const auto& args : lines) {
        Companion c({.args = args, .wait_listening = false});
        EXPECT_EQ(c.wait_exit(), 2) << ::testing::PrintToString(args);
        EXPECT_NE(c.stderr_text().find("usage: quor-mirel --hostname 127.0.0.1 --port PORT"),
                  std::string::npos);
    }
}

TEST(Companion, RejectsUnusableFaultValues) {
    // A bad value stops the start instead of being ignored, so a typo cannot turn a fault test
    // into a normal run. In the last pair, the valid first piece does not save the list.
    for (auto [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"QUOR_COMPANION_HEALTH", "sometimes"},
             {"QUOR_COMPANION_HEALTH", "status:abc"},
             {"QUOR_COMPANION_BIND_FAIL", "yes"},
             {"QUOR_COMPANION_ASSET_FILES", "-1"},
             {"QUOR_COMPANION_CRASH_AFTER_MS", "soon"},
             {"QUOR_COMPANION_NOISE", "garbage,loud"},
         }) {
        Companion c({.env = {{name, value}}, .wait_listening = false});
        EXPECT_EQ(c.wait_exit(), 2) << name << "=" << value;
        // The message names the variable, so the one at fault can be found among several.
        EXPECT_NE(c.stderr_text().find(name), std::string::npos);
    }
}

}  // namespace
