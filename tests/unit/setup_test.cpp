// Setup up to the point where the session starts, against the recording fake desktop and a fake login item.
#include "entry/setup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "entry/session.hpp"
#include "fake_app.hpp"
#include "temp_dir.hpp"

using i18n::Lang;
using testing_support::FakeApp;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// The test sets the answers and the calls are counted, so a test can tell a login item that was
// never asked about from one that was asked and said no.
class FakeLoginItems : public platform::LoginItems {
  public:
    util::Result<bool> enabled = false;
    // A default-made result counts as success: the "registered" case below passes an empty one and
    // expects the log line of a removal that worked.
    util::Result<> disable_answer;
    int queries = 0;
    int disables = 0;

    util::Result<bool> is_enabled() override {
        ++queries;
        return enabled;
    }
    util::Result<> disable() override {
        ++disables;
        return disable_answer;
    }
};

// A new fixture is built for each test, so a test starts with its own temporary folder, a fake
// desktop without windows and counters at zero. A test that loops over several cases shares one
// fixture among them and has to reset what must not carry over.
class Setup : public ::testing::Test {
  protected:
    TempDir home;
    FakeApp app;
    FakeLoginItems login_items;
    // Has to be declared after home, because members are initialised in the order of their
    // declaration. Only the path is made here, not the folder, so a test can see whether setup
    // creates it.
    std::filesystem::path data_dir = home / "data" / "org.quormirel.QuorMirel";

    void SetUp() override { app.set_data_dir(data_dir); }
    // Setup as the shell's main runs it; a session made of a setup that stopped early shows its fatal window.
    std::optional<SessionStart> prepare(Lang lang) {
        // The places are read from app on each call, so a set_data_dir made in the test body still
        // takes effect.
        auto start = prepare_session(Places{app.data_dir(), app.resource_dir()}, login_items, lang);
        if (!start) {
            // The failed result is passed on whole, because the window has to show the error it
            // carries; the test itself only gets an empty optional.
            entry::Session(lang, start, std::nullopt).show(app);
            return std::nullopt;
        }
        return std::move(*start);
    }
    // Cases that expect no log line compare this with an empty string, so a log that was never
    // created has to read as empty.
    std::string log() const { return read_file(data_dir / "desktop.log"); }

    // The fatal window is the only window, and its status carries `message`.
    void expect_only_fatal_window(const std::string& message) {
        auto created = app.created();
        // A failed ASSERT leaves this helper, not the calling test; it keeps created[0] from being
        // read in an empty list.
        ASSERT_EQ(created.size(), 1u);
        EXPECT_EQ(created[0]->label(), "splash");
        EXPECT_NE(created[0]->last_script().find(message), std::string::npos) << created[0]->last_script();
        // Setup gave up before it came to the login item.
        EXPECT_EQ(login_items.queries, 0);
    }
};

}  // namespace

TEST_F(Setup, FreshStartCreatesTheDataDirectoryAndWritesThePreferences) {
    auto start = prepare(Lang::TraditionalChinese);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->lang, Lang::TraditionalChinese);
    EXPECT_EQ(start->config.data_dir, data_dir);
    EXPECT_EQ(start->config.port, 30151);
    EXPECT_TRUE(std::filesystem::is_directory(data_dir));
    EXPECT_NE(read_file(data_dir / "desktop.toml").find("port = 30151\n"), std::string::npos);
    // An uneventful start leaves no log file at all, not an empty one.
    EXPECT_FALSE(std::filesystem::exists(data_dir / "desktop.log"));
    EXPECT_TRUE(app.created().empty());
    EXPECT_EQ(login_items.queries, 1);
    EXPECT_EQ(login_items.disables, 0);
    // Nothing named quor-mirel sits beside the test binary, so the search result is the message.
    ASSERT_FALSE(start->quor_mirel);
    EXPECT_NE(start->quor_mirel.error().find("找不到 quor-mirel 執行檔"), std::string::npos);
}

TEST_F(Setup, PreferencesAreRewrittenOnlyWhenTheyGaveNoPort) {
    struct Case {
        const char* name;
        std::string content;
        bool rewritten;
        std::uint16_t port;
    };
    // What counts is whether the file gave a usable port, not which port is used in the end: "port
    // = 0" is accepted and its file stays byte for byte, though the session gets 30151, the same
    // port as the two files that are rewritten.
    const Case cases[] = {
        {"port given", "port = 8080\n", false, 8080},
        {"port 0 means the default", "port = 0\n# mine\n", false, 30151},
        {"no port", "schema = 2\n", true, 30151},
        {"invalid", "port = \"8080\"\n", true, 30151},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(data_dir);
        write_file(data_dir / "desktop.toml", c.content);
        auto start = prepare(Lang::English);
        ASSERT_TRUE(start);
        EXPECT_EQ(start->config.port, c.port);
        const std::string now = read_file(data_dir / "desktop.toml");
        EXPECT_EQ(now != c.content, c.rewritten) << now;
    }
}

// What the user wrote and the shell cannot use is kept beside the defaults, and the log says where and why.
TEST_F(Setup, AFileThatCannotBeUsedIsSetAsideWithOneLogLine) {
    // Each text is paired with the start of the reason the log has to give. The last one has 70000
    // bytes before its port line, which is above the reading limit of 64 KiB (65536) but well
    // below the 1 MiB up to which a file is still set aside.
    const std::pair<std::string, std::string> cases[] = {
        {"# pinned\nport = 304588\ntheme = 'dark'\n", "port 不是 0 到 65535 之间的整数"},
        {"schema = 2\n", "没有 port"},
        {"port = = 1\n", "第 1 行第 "},
        // A comment saved as Latin-1: the port beside it is the user's all the same.
        {"port = 31037 # caf\xe9\n", "不是有效的 UTF-8"},
        {std::string(70000, '#') + "\nport = 31037\n", "超过 64 KiB"},
    };
    for (const auto& [content, reason] : cases) {
        SCOPED_TRACE(content);
        // Without this the log would keep the lines of the earlier cases and the count of one line
        // below would fail from the second case on.
        std::filesystem::remove_all(data_dir);
        std::filesystem::create_directories(data_dir);
        write_file(data_dir / "desktop.toml", content);
        auto start = prepare(Lang::English);
        ASSERT_TRUE(start);
        EXPECT_EQ(start->config.port, 30151);
        EXPECT_NE(read_file(data_dir / "desktop.toml").find("port = 30151\n"), std::string::npos);
        EXPECT_EQ(read_file(data_dir / "desktop.toml.invalid"), content);
        // The prefix stops right after the reason, with its bracket still open, because a reason
        // may go on: for "port = = 1" only the line number is fixed here and the rest is left
        // free.
        const std::string prefix =
            "桌面偏好 " + (data_dir / "desktop.toml").string() + " 无法使用（" + reason;
        const std::string suffix =
            "），原内容已另存为 " + (data_dir / "desktop.toml.invalid").string() + "，已改写为默认设置\n";
        const std::string text = log();
        EXPECT_TRUE(text.starts_with(prefix)) << text;
        EXPECT_TRUE(text.ends_with(suffix)) << text;
        // Together with the prefix and the suffix this pins the log to a single line that starts
        // and ends as expected.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    }
}

// Too large even to be kept aside: nothing is written over it.
TEST_F(Setup, AFileTooLargeToSetAsideIsLeftAsItIs) {
    std::filesystem::create_directories(data_dir);
    // One byte more than 1 MiB even before the port line, so the limit is passed whichever way the
    // last line is counted.
    const std::string content = std::string(1024 * 1024 + 1, '#') + "\nport = 31037\n";
    write_file(data_dir / "desktop.toml", content);
    auto start = prepare(Lang::English);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->config.port, 30151);
    EXPECT_EQ(read_file(data_dir / "desktop.toml"), content);
    EXPECT_FALSE(std::filesystem::exists(data_dir / "desktop.toml.invalid"));
    EXPECT_EQ(log(), "桌面偏好 " + (data_dir / "desktop.toml").string() +
                         " 无法使用（超过 1 MiB），文件保持原样，本次使用默认端口\n");
}

TEST_F(Setup, AReadOnlyFileIsKeptAsItIsAndTheLogSaysWhy) {
    std::filesystem::create_directories(data_dir);
    write_file(data_dir / "desktop.toml", "port = 304588\n");
    // Only the file loses its write permission. The folder stays writable, so putting a new file
    // in its place by renaming would still work; the test pins that setup does not do so.
    ASSERT_EQ(::chmod((data_dir / "desktop.toml").c_str(), 0444), 0);
    auto start = prepare(Lang::English);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->config.port, 30151);
    EXPECT_EQ(read_file(data_dir / "desktop.toml"), "port = 304588\n");
    EXPECT_FALSE(std::filesystem::exists(data_dir / "desktop.toml.invalid"));
    EXPECT_EQ(log(), "写入桌面偏好失败：写入 " + (data_dir / "desktop.toml").string() +
                         " 失败：Permission denied (os error 13)\n");
}

TEST_F(Setup, TheUsersLinkIsReadThroughAndOneLeadingNowhereIsLeftAlone) {
    TempDir dotfiles;
    write_file(dotfiles / "desktop.toml", "port = 30458\n");
    std::filesystem::create_directories(data_dir);
    std::filesystem::create_symlink(dotfiles / "desktop.toml", data_dir / "desktop.toml");
    auto start = prepare(Lang::English);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->config.port, 30458);
    // read_symlink throws if the path is no longer a link, so this also catches preferences that
    // were replaced by a regular file.
    EXPECT_EQ(std::filesystem::read_symlink(data_dir / "desktop.toml"), dotfiles / "desktop.toml");
    EXPECT_EQ(read_file(dotfiles / "desktop.toml"), "port = 30458\n");
    EXPECT_FALSE(std::filesystem::exists(data_dir / "desktop.log"));

    std::filesystem::remove(dotfiles / "desktop.toml");
    // The first start left no log, so the text compared below comes from this second start alone.
    start = prepare(Lang::English);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->config.port, 30151);
    EXPECT_EQ(std::filesystem::read_symlink(data_dir / "desktop.toml"), dotfiles / "desktop.toml");
    // Writing the defaults through the dangling link would have created this file.
    EXPECT_FALSE(std::filesystem::exists(dotfiles / "desktop.toml"));
    EXPECT_EQ(log(), "桌面偏好 " + (data_dir / "desktop.toml").string() + " 是指向 " +
                         (dotfiles / "desktop.toml").string() +
                         " 的链接，但指向的文件不存在；链接保持原样，本次使用默认端口\n");
}

TEST_F(Setup, PreferencesThatCannotBeWrittenCostOneLogLineAndStartupGoesOn) {
    // A folder where the temporary file has to go makes the write fail without touching the log's rights.
    std::filesystem::create_directories(data_dir / "desktop.toml.tmp");
    auto start = prepare(Lang::English);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->config.port, 30151);
    const std::string text = log();
    // rfind with position 0 can match only at the very start, so a result of 0 means that the log
    // begins with this text.
    EXPECT_EQ(text.rfind("写入桌面偏好失败：写入 ", 0), 0u) << text;
    EXPECT_NE(text.find("desktop.toml.tmp 失败："), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_TRUE(app.created().empty());
}

TEST_F(Setup, UnresolvableDataDirectoryShowsOnlyTheFatalWindow) {
    app.set_data_dir(util::fail(std::string("HOME is not set")));
    EXPECT_FALSE(prepare(Lang::English));
    expect_only_fatal_window("Cannot resolve the app data directory: HOME is not set");
}

TEST_F(Setup, DataDirectoryThatCannotBeCreatedShowsOnlyTheFatalWindow) {
    // The parent of the data folder is now a file, so creating the folders below it has to fail.
    write_file(home / "data", "a regular file where a folder belongs");
    EXPECT_FALSE(prepare(Lang::SimplifiedChinese));
    expect_only_fatal_window("创建数据目录 " + data_dir.string() + " 失败：");
    EXPECT_EQ(app.created()[0]->last_script().find("启动失败") != std::string::npos, true);
    // A path that leads through a regular file counts as not existing, so this returns false and
    // does not throw.
    EXPECT_FALSE(std::filesystem::exists(data_dir));
    EXPECT_EQ(read_file(home / "data"), "a regular file where a folder belongs");
}

TEST_F(Setup, LegacyLoginItemIsRemovedAndLogged) {
    struct Case {
        const char* name;
        util::Result<bool> enabled;
        util::Result<> disable;
        int disables;
        std::string log;
    };
    // A failed query is treated like an item that is not registered: no removal is tried and
    // nothing is logged. A failed removal costs a log line, but the start still succeeds.
    const Case cases[] = {
        {"registered", true, {}, 1, "已移除旧版“开机自启动”登录项（该功能随托盘下线）\n"},
        {"removal fails", true, util::fail(std::string("read-only")), 1,
         "移除遗留开机自启动项失败：read-only\n"},
        {"not registered", false, {}, 0, ""},
        {"query fails", util::fail(std::string("no config home")), {}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log and the counters are both checked for exact values, so each case needs an empty
        // folder and a new fake.
        std::filesystem::remove_all(data_dir);
        login_items = FakeLoginItems{};
        login_items.enabled = c.enabled;
        login_items.disable_answer = c.disable;
        ASSERT_TRUE(prepare(Lang::English));
        EXPECT_EQ(login_items.queries, 1);
        EXPECT_EQ(login_items.disables, c.disables);
        EXPECT_EQ(log(), c.log);
    }
}
