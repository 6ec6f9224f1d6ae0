#include "i18n/i18n.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

using i18n::Lang;

namespace {

struct ParseCase {
    std::optional<std::string_view> tag;
    Lang expected;
};

TEST(LangParse, PrefixDecidesTheLanguage) {
    const ParseCase cases[] = {
        {std::nullopt, Lang::English},
        {"", Lang::English},
        {"z", Lang::English},
        {"en-US", Lang::English},
        {"C", Lang::English},
        {"POSIX", Lang::English},
        {"ZH", Lang::SimplifiedChinese},
        {"zh", Lang::SimplifiedChinese},
        {"zh-t", Lang::SimplifiedChinese},
        {"zh-CN", Lang::SimplifiedChinese},
        {"zh-SG", Lang::SimplifiedChinese},
        {"zh-m", Lang::SimplifiedChinese},
        {"zh-Hans-MO", Lang::SimplifiedChinese},
        {"zh-Hans", Lang::SimplifiedChinese},
        {"zh-han", Lang::SimplifiedChinese},
        {"zhx", Lang::SimplifiedChinese},
        {"zh_TW", Lang::SimplifiedChinese},  // no '_' folding in parse itself
        {"zh-tw", Lang::TraditionalChinese},
        {"zh-TW", Lang::TraditionalChinese},
        {"zh-hk", Lang::TraditionalChinese},
        {"zh-HK-x", Lang::TraditionalChinese},
        {"zh-MO", Lang::TraditionalChinese},
        {"zh-mo", Lang::TraditionalChinese},
        {"ZH-MO-x", Lang::TraditionalChinese},
        {"zh-Hant", Lang::TraditionalChinese},
        {"ZH-HANT", Lang::TraditionalChinese},
        {"zh-Hant-MO", Lang::TraditionalChinese},
        // Garbage: bytes outside A-Z are kept, never folded, never a crash.
        {"\xff\xfe", Lang::English},
        {"zh\xff", Lang::SimplifiedChinese},
        {std::string_view("z\0h", 3), Lang::English},
        {"Ｚh", Lang::English},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Lang::parse(c.tag), c.expected) << (c.tag ? std::string(*c.tag) : std::string("<none>"));
}

TEST(LangMessages, QuitMessageSingularOnlyForOne) {
    EXPECT_EQ(Lang::quit_message(Lang::English, 1),
              "1 session is still running. Quitting will interrupt it.");
    EXPECT_EQ(Lang::quit_message(Lang::English, 2),
              "2 sessions are still running. Quitting will interrupt them.");
    EXPECT_EQ(Lang::quit_message(Lang::English, 0),
              "0 sessions are still running. Quitting will interrupt them.");
    EXPECT_EQ(Lang::quit_message(Lang::SimplifiedChinese, 1), "1 个会话正在运行，退出会中断它。");
    EXPECT_EQ(Lang::quit_message(Lang::SimplifiedChinese, 12), "12 个会话正在运行，退出会中断它们。");
    EXPECT_EQ(Lang::quit_message(Lang::TraditionalChinese, 1), "1 個工作階段正在執行，結束會中斷它。");
    EXPECT_EQ(Lang::quit_message(Lang::TraditionalChinese, 4294967295u),
              "4294967295 個工作階段正在執行，結束會中斷它們。");
}

TEST(LangMessages, LogPathFollowsTheLabelDirectly) {
    EXPECT_EQ(Lang::main_window_timeout(Lang::SimplifiedChinese, 20, "/d/quor-mirel.log"),
              "主窗口在启动期限（20 秒）内没有加载完成。\n日志：/d/quor-mirel.log");
    EXPECT_EQ(Lang::main_window_timeout(Lang::English, 20, "/d/x.log"),
              "The main window did not finish loading within 20 seconds.\nLog: /d/x.log");
    EXPECT_EQ(Lang::main_window_timeout(Lang::TraditionalChinese, 5, "/l"),
              "主視窗在啟動期限（5 秒）內沒有載入完成。\n日誌：/l");
    EXPECT_EQ(Lang::ui_empty(Lang::English, "127.0.0.1:30151", "/d/x.log"),
              "quor-mirel is listening on 127.0.0.1:30151 but the bundled UI has 0 files.\nLog: /d/x.log");
    EXPECT_EQ(Lang::ui_empty(Lang::SimplifiedChinese, "127.0.0.1:1", "/l"),
              "quor-mirel 已在 127.0.0.1:1 监听，但内置 UI 文件数为 0。\n日志：/l");
    EXPECT_EQ(Lang::ui_empty(Lang::TraditionalChinese, "a", "/l"),
              "quor-mirel 已在 a 監聽，但內建 UI 檔案數為 0。\n日誌：/l");
}

// The main window's deadline names the seconds that were left; one second is singular where the language
// has a plural.
TEST(LangMessages, MainWindowTimeoutNamesTheSecondsInTheirNumber) {
    struct Case {
        Lang lang;
        unsigned seconds;
        std::string_view expected;
    };
    const Case cases[] = {
        {Lang::English, 1, "The main window did not finish loading within 1 second.\nLog: /d/x.log"},
        {Lang::English, 2, "The main window did not finish loading within 2 seconds.\nLog: /d/x.log"},
        {Lang::English, 19, "The main window did not finish loading within 19 seconds.\nLog: /d/x.log"},
        {Lang::English, 11, "The main window did not finish loading within 11 seconds.\nLog: /d/x.log"},
        {Lang::SimplifiedChinese, 1, "主窗口在启动期限（1 秒）内没有加载完成。\n日志：/d/x.log"},
        {Lang::SimplifiedChinese, 19, "主窗口在启动期限（19 秒）内没有加载完成。\n日志：/d/x.log"},
        {Lang::TraditionalChinese, 1, "主視窗在啟動期限（1 秒）內沒有載入完成。\n日誌：/d/x.log"},
        {Lang::TraditionalChinese, 19, "主視窗在啟動期限（19 秒）內沒有載入完成。\n日誌：/d/x.log"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Lang::main_window_timeout(c.lang, c.seconds, "/d/x.log"), c.expected)
            << "language " << c.lang.index() << ", " << c.seconds << " s";
}

TEST(LangMessages, ArgumentsFillTheHolesInOrder) {
    struct Case {
        std::string got;
        std::string_view expected;
    };
    const Case cases[] = {
        {Lang::bind_failed(Lang::English, "127.0.0.1:30151", "in-use"),
         "Cannot listen on 127.0.0.1:30151 (in-use). Free the port, or change `port` in desktop.toml and retry."},
        {Lang::bind_failed(Lang::SimplifiedChinese, "a", "k"),
         "无法监听 a（k）。请释放该端口，或修改 desktop.toml 中的 port 后重试。"},
        {Lang::bind_failed(Lang::TraditionalChinese, "a", "k"),
         "無法監聽 a（k）。請釋放該連接埠，或修改 desktop.toml 中的 port 後重試。"},
        {Lang::spawn_failed(Lang::English, "/p/quor-mirel", "Permission denied"),
         "Cannot start /p/quor-mirel: Permission denied"},
        {Lang::spawn_failed(Lang::SimplifiedChinese, "/p", "e"), "启动 /p 失败：e"},
        {Lang::spawn_failed(Lang::TraditionalChinese, "/p", "e"), "啟動 /p 失敗：e"},
        {Lang::restarting_in(Lang::English, 16), "Crashed; restarting in 16s"},
        {Lang::restarting_in(Lang::SimplifiedChinese, 1), "异常退出，1 秒后重启"},
        {Lang::restarting_in(Lang::TraditionalChinese, 2), "異常結束，2 秒後重新啟動"},
        {Lang::dup_log_failed(Lang::English, "e"), "Cannot duplicate the log handle: e"},
        {Lang::dup_log_failed(Lang::SimplifiedChinese, "e"), "复制日志句柄失败：e"},
        {Lang::dup_log_failed(Lang::TraditionalChinese, "e"), "複製日誌句柄失敗：e"},
        {Lang::health_not_200(Lang::English, "HTTP/1.1 503 Service Unavailable"),
         "Health endpoint returned a non-200 response: HTTP/1.1 503 Service Unavailable"},
        {Lang::health_not_200(Lang::SimplifiedChinese, "x"), "健康接口返回非 200：x"},
        {Lang::health_not_200(Lang::TraditionalChinese, "x"), "健康檢查介面回傳非 200：x"},
        {Lang::create_log_failed(Lang::English, "e"), "Cannot create the log: e"},
        {Lang::create_log_failed(Lang::SimplifiedChinese, "e"), "创建日志失败：e"},
        {Lang::create_log_failed(Lang::TraditionalChinese, "e"), "建立日誌失敗：e"},
        // Braces inside an argument are not holes.
        {Lang::spawn_failed(Lang::English, "{}", "{}"), "Cannot start {}: {}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST(LangMessages, LogLabels) {
    EXPECT_EQ(Lang::log_label(Lang::English), "Log: ");
    EXPECT_EQ(Lang::log_label(Lang::SimplifiedChinese), "日志：");
    EXPECT_EQ(Lang::log_label(Lang::TraditionalChinese), "日誌：");
}

// Sets the locale variables for one test and puts the old values back afterwards.
class LocaleEnv : public ::testing::Test {
  protected:
    static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

    void SetUp() override {
        for (const char* name : kNames)
            if (const char* v = std::getenv(name)) saved_[name] = v;
        clear();
    }
    void TearDown() override {
        clear();
        for (const auto& [name, value] : saved_)
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    static void clear() {
        for (const char* name : kNames)
            ::unsetenv(name);
    }
    static void set(const char* name, const char* value) { ::setenv(name, value, 1); }

  private:
    std::map<std::string, std::string> saved_;
};

TEST_F(LocaleEnv, NothingSetMeansNoLocaleAndEnglish) {
    EXPECT_TRUE(i18n::system_locales().empty());
    EXPECT_EQ(i18n::system_lang(), Lang::English);
}

TEST_F(LocaleEnv, ListOrderCutsFoldsAndDropsDuplicates) {
    set("LANGUAGE", "zh_TW.UTF-8:en_US:zh_TW");
    set("LC_ALL", "");
    set("LC_MESSAGES", "de_DE@euro");
    set("LANG", "en_US.UTF-8");
    EXPECT_EQ(i18n::system_locales(), (std::vector<std::string>{"zh-TW", "en-US", "de-DE"}));
    EXPECT_EQ(i18n::system_lang(), Lang::TraditionalChinese);
}

TEST_F(LocaleEnv, LaterVariablesWhenLanguageIsUnset) {
    set("LC_MESSAGES", "zh_CN.GB18030");
    set("LANG", "zh_HK.UTF-8");
    EXPECT_EQ(i18n::system_locales(), (std::vector<std::string>{"zh-CN", "zh-HK"}));
    EXPECT_EQ(i18n::system_lang(), Lang::SimplifiedChinese);
    set("LC_ALL", "zh_Hant_TW");
    EXPECT_EQ(i18n::system_locales().front(), "zh-Hant-TW");
    EXPECT_EQ(i18n::system_lang(), Lang::TraditionalChinese);
}

TEST_F(LocaleEnv, MacauWritesTraditionalChinese) {
    set("LANG", "zh_MO.UTF-8");
    EXPECT_EQ(i18n::system_lang(), Lang::TraditionalChinese);
}

TEST_F(LocaleEnv, EmptyPiecesNameNoLanguage) {
    // An empty LANGUAGE, stray colons or a bare ".UTF-8" must not hide the real locale behind an empty entry.
    set("LANGUAGE", "::.UTF-8:@x:");
    set("LANG", "zh_TW.UTF-8");
    EXPECT_EQ(i18n::system_locales(), (std::vector<std::string>{"zh-TW"}));
    EXPECT_EQ(i18n::system_lang(), Lang::TraditionalChinese);
    set("LANGUAGE", "");
    EXPECT_EQ(i18n::system_lang(), Lang::TraditionalChinese);
}

TEST_F(LocaleEnv, GarbageValuesStayHarmless) {
    set("LANGUAGE", "\xff\xfe_\x01:C");
    set("LANG", "POSIX");
    EXPECT_EQ(i18n::system_locales(), (std::vector<std::string>{"\xff\xfe-\x01", "C", "POSIX"}));
    EXPECT_EQ(i18n::system_lang(), Lang::English);
    std::string huge(100000, 'z');
    huge = "zh_" + huge;
    set("LANG", huge.c_str());
    ::unsetenv("LANGUAGE");
    EXPECT_EQ(i18n::system_locales().front().size(), huge.size());
    EXPECT_EQ(i18n::system_lang(), Lang::SimplifiedChinese);
}

}  // namespace
