/*
 * Runs real directories and files through two jobs: settling the port and the private data
 * directory, and searching for the quor-mirel executable. Settings are resolved either through a
 * fake app that supplies the directory or directly through resolve_in. The search tests share a
 * fixture with two empty candidate directories, plant files, links or other entries in them, and
 * compare either the canonical path found or the list of candidates tried. Error texts are
 * compared whole, so wording, order and separators are all held fixed here. Modes, umask, FIFOs
 * and /proc tie the tests to Linux.
 */
#include "settings/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>

#include "fake_app.hpp"
#include "temp_dir.hpp"
#include "without_dac.hpp"

namespace {

namespace fs = std::filesystem;
using i18n::Lang;
using testing_support::TempDir;
using testing_support::write_file;

// The order is the search order within one directory: the bare name is tried before the one with
// the suffix. find_in receives this list directly further down.
constexpr std::array<std::string_view, 2> kNames = {"quor-mirel", "quor-mirel.exe"};

TEST(AppConfigResolve, PortFromThePreferencesUnlessZeroOrAbsent) {
    // Zero and an absent value both fall back to the default, while 1 and 65535, the ends of the
    // usable 16-bit range, must pass through unchanged.
    const std::pair<std::optional<std::uint16_t>, std::uint16_t> cases[] = {
        {8080, 8080}, {0, DEFAULT_PORT}, {std::nullopt, DEFAULT_PORT}, {65535, 65535}, {1, 1}};
    TempDir dir;
    for (const auto& [port, expected] : cases) {
        auto config = AppConfig::resolve_in(dir.path(), Prefs{port}, Lang::English);
        ASSERT_TRUE(config) << config.error();
        EXPECT_EQ(config->port, expected);
        EXPECT_EQ(config->data_dir, dir.path());
    }
    // Pins the number itself, since the loop compares against the constant and would still pass if
    // its value changed.
    EXPECT_EQ(DEFAULT_PORT, 30151);
}

TEST(AppConfigResolve, CreatesTheDirectoryWithItsParentsForTheUserAlone) {
    TempDir dir;
    testing_support::FakeApp app;
    const fs::path data = dir / "share" / "org.example" / "data";
    app.set_data_dir(data);
    // Under a 022 mask a plain mkdir with 0777 would give 0755, so the 0700 expected below has to
    // come from the code under test. The mask belongs to the whole process, so it is restored
    // before the first assertion that could leave the test early.
    const mode_t old = ::umask(022);
    auto config = AppConfig::resolve(app, Prefs{}, Lang::English);
    ::umask(old);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->data_dir, data);
    struct stat st {};
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // "share" did not exist either, so it shows the mode given to parents created on the way, not
    // just to the last directory.
    ASSERT_EQ(::stat((dir / "share").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // An existing directory is success, and one left readable by others is made private.
    ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
    EXPECT_TRUE(AppConfig::resolve(app, Prefs{}, Lang::English));
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    // The directory was 0755 a moment ago; resolving it a second time has to tighten it, not
    // merely accept it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(AppConfigResolve, PlatformFailureIsReportedInTheLanguage) {
    const std::pair<Lang, std::string> cases[] = {
        {Lang::English, "Cannot resolve the app data directory: HOME unset"},
        {Lang::SimplifiedChinese, "无法解析应用数据目录：HOME unset"},
        {Lang::TraditionalChinese, "無法解析應用程式資料目錄：HOME unset"},
    };
    // The reason after the colon comes from the platform and is kept as it is; the text before it
    // follows the language. A valid port does not rescue the result when the directory is unknown.
    for (const auto& [lang, message] : cases) {
        testing_support::FakeApp app;
        app.set_data_dir(util::fail(std::string("HOME unset")));
        auto config = AppConfig::resolve(app, Prefs{8080}, lang);
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error(), message);
    }
}

TEST(AppConfigResolve, DirectoryThatCannotBeCreatedIsReported) {
    TempDir dir;
    // A regular file blocks the path in two ways: as the data directory itself, and as the parent
    // of one. Both must end in error 20, so an existing path is not enough for success; it has to
    // be a directory.
    write_file(dir / "file", "x");
    const fs::path under_file = dir / "file" / "data";
    const struct {
        fs::path data;
        Lang lang;
        std::string message;
    } cases[] = {
        {dir / "file", Lang::English,
         "Cannot create the data directory " + (dir / "file").string() + ": Not a directory (os error 20)"},
        {under_file, Lang::SimplifiedChinese,
         "创建数据目录 " + under_file.string() + " 失败：Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        auto config = AppConfig::resolve_in(c.data, Prefs{}, c.lang);
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error(), c.message);
    }

    TempDir locked;
    // Mode 0555 takes away write permission, so making "data" inside fails with error 13. Root
    // would bypass the mode bits, hence the call goes through run_without_dac.
    ASSERT_EQ(::chmod(locked.path().c_str(), 0555), 0);
    testing_support::run_without_dac([&] {
        auto config = AppConfig::resolve_in(locked / "data", Prefs{}, Lang::TraditionalChinese);
        // Inside the lambda a failed ASSERT returns from the lambda alone, not from the test.
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error(),
                  "建立資料目錄 " + (locked / "data").string() + " 失敗：Permission denied (os error 13)");
    });
}

// A fake installation: <root>/opt/q/bin holds the shell, <root>/usr/lib/q is the resource directory.
class Locate : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(bin);
        fs::create_directories(res);
    }
    TempDir root;
    // Members are initialized in the order they are declared, so root has to stay above the paths
    // built from it.
    const fs::path bin = root / "opt/q/bin";
    const fs::path res = root / "usr/lib/q";
    // No file is created here. The search needs just the parent of this path, which is bin.
    const fs::path shell = bin / "shell";
};

// Builds the expected English error: every path goes on its own line after "\n  - ", in the order
// given, with no line feed at the end.
std::string listing(std::initializer_list<fs::path> paths) {
    std::string out = "quor-mirel executable not found. Tried:";
    for (const auto& p : paths)
        out += "\n  - " + p.string();
    return out;
}

TEST_F(Locate, NothingAnywhereListsEveryCandidateInOrder) {
    // Both directories exist but are empty, so all four candidates miss. The shell's own directory
    // comes first with both names, then the resource directory.
    auto found = locate_quor_mirel_from(shell, res, Lang::English);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), listing({bin / "quor-mirel", bin / "quor-mirel.exe", res / "quor-mirel",
                                      res / "quor-mirel.exe"}));
}

TEST_F(Locate, SameDirectoryWrittenDifferentlyIsTriedOnce) {
    const std::string bin_text = bin.string();
    // Trailing slashes, doubled slashes and "." components are differences of spelling, so each of
    // these counts as bin again and adds nothing to the two candidates already listed from the
    // shell's directory.
    const std::string same[] = {bin_text,         bin_text + "/",  bin_text + "/.",
                                bin_text + "/./", bin_text + "//", root.path().string() + "//opt/./q//bin"};
    for (const auto& dir : same) {
        auto found = locate_quor_mirel_from(shell, fs::path(dir), Lang::English);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error(), listing({bin / "quor-mirel", bin / "quor-mirel.exe"})) << dir;
    }
    // ".." may cross a link, so it makes a different directory.
    const fs::path dotdot = bin / ".." / "bin";
    // Here bin/../bin does lead back to bin, yet both names are listed again with ".." left in the
    // text, because the comparison does not collapse it.
    auto found = locate_quor_mirel_from(shell, dotdot, Lang::English);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), listing({bin / "quor-mirel", bin / "quor-mirel.exe", dotdot / "quor-mirel",
                                      dotdot / "quor-mirel.exe"}));
}

TEST_F(Locate, MessageInEachLanguageAndWithNothingTried) {
    // With no directory to search the list is empty, but the heading is still followed by one bare
    // "\n  - ".
    EXPECT_EQ(locate_quor_mirel_from(std::nullopt, std::nullopt, Lang::English).error(),
              "quor-mirel executable not found. Tried:\n  - ");
    // A bare "shell" has an empty parent path, which gives no directory to search, so the result
    // matches that of having no shell path.
    EXPECT_EQ(locate_quor_mirel_from(fs::path("shell"), std::nullopt, Lang::SimplifiedChinese).error(),
              "未找到 quor-mirel 可执行文件。已尝试：\n  - ");
    EXPECT_EQ(locate_quor_mirel_from(std::nullopt, res, Lang::TraditionalChinese).error(),
              "找不到 quor-mirel 執行檔。已嘗試：\n  - " + (res / "quor-mirel").string() + "\n  - " +
                  (res / "quor-mirel.exe").string());
}

TEST_F(Locate, FirstHitWinsAndIsCanonical) {
    // Files are added from the lowest rank to the highest, so each new one must take over from the
    // last. Empty files are enough to count as a hit.
    write_file(res / "quor-mirel", "");
    write_file(res / "quor-mirel.exe", "");
    EXPECT_EQ(locate_quor_mirel_from(shell, res, Lang::English), fs::canonical(res / "quor-mirel"));
    write_file(bin / "quor-mirel.exe", "");
    // The directory outranks the name: the suffixed file beside the shell beats the bare name in
    // the resource directory.
    EXPECT_EQ(locate_quor_mirel_from(shell, res, Lang::English), fs::canonical(bin / "quor-mirel.exe"));
    write_file(bin / "quor-mirel", "");
    EXPECT_EQ(locate_quor_mirel_from(shell, res, Lang::English), fs::canonical(bin / "quor-mirel"));
    // No execute bit needed here; launching reports that later.
    EXPECT_EQ(locate_quor_mirel_from(fs::path(bin.string() + "/./shell"), std::nullopt, Lang::English),
              fs::canonical(bin / "quor-mirel"));
}

TEST_F(Locate, SymbolicLinksAreFollowed) {
    fs::create_directories(root / "real");
    write_file(root / "real/server", "");
    fs::create_symlink(root / "real/server", bin / "quor-mirel");
    // The result is the link's target, real/server, and not the path of the link in bin.
    EXPECT_EQ(locate_quor_mirel_from(shell, res, Lang::English), fs::canonical(root / "real/server"));

    fs::remove(bin / "quor-mirel");
    // The old link had to be removed first, as creating a link over an existing entry fails. A
    // link whose target is missing counts as a miss, and the search goes on to the remaining
    // candidates.
    fs::create_symlink(root / "real/missing", bin / "quor-mirel");
    auto found = locate_quor_mirel_from(shell, res, Lang::English);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), listing({bin / "quor-mirel", bin / "quor-mirel.exe", res / "quor-mirel",
                                      res / "quor-mirel.exe"}));
}

TEST_F(Locate, DirectoriesAndOtherNonFilesAreNoHit) {
    fs::create_directories(bin / "quor-mirel");
    // A link may be made before its target exists. By the time of the search it leads to a
    // directory, so following links must not turn it into a hit.
    fs::create_symlink(root / "real-dir", res / "quor-mirel");
    fs::create_directories(root / "real-dir");
    // With the FIFO, three of the four candidates exist without being regular files; the fourth,
    // bin/quor-mirel.exe, is simply absent.
    ASSERT_EQ(::mkfifo((res / "quor-mirel.exe").c_str(), 0600), 0);
    auto found = locate_quor_mirel_from(shell, res, Lang::English);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), listing({bin / "quor-mirel", bin / "quor-mirel.exe", res / "quor-mirel",
                                      res / "quor-mirel.exe"}));
}

TEST_F(Locate, FindInSharesItsListsAcrossCalls) {
    std::vector<std::string> tried;
    std::vector<fs::path> seen;
    EXPECT_FALSE(find_in(bin, kNames, tried, seen));
    // The second call names the same directory with a trailing ".", so the shared seen list
    // suppresses both names and tried stays at two entries.
    EXPECT_FALSE(find_in(bin / ".", kNames, tried, seen));
    EXPECT_EQ(tried,
              (std::vector<std::string>{(bin / "quor-mirel").string(), (bin / "quor-mirel.exe").string()}));
    EXPECT_EQ(seen.size(), 2u);
    // A name seen before is skipped even when the file has appeared since.
    write_file(bin / "quor-mirel", "");
    EXPECT_FALSE(find_in(bin, kNames, tried, seen));
    std::vector<std::string> fresh_tried;
    std::vector<fs::path> fresh_seen;
    // Empty lists let the same search see the new file. It is the first name tried, and a hit is
    // not entered in tried, so that list stays empty.
    EXPECT_EQ(find_in(bin, kNames, fresh_tried, fresh_seen), fs::canonical(bin / "quor-mirel"));
    EXPECT_TRUE(fresh_tried.empty());
}

TEST(LocateRunning, SearchesBesideTheRunningExecutable) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    ASSERT_FALSE(ec);
    const fs::path here = exe.parent_path();
    // A file of either name here would be found first and upset both expectations below, so the
    // test is skipped instead of failing.
    if (fs::exists(here / "quor-mirel") || fs::exists(here / "quor-mirel.exe"))
        GTEST_SKIP() << "a server sits beside the test executable";

    auto none = locate_quor_mirel(std::nullopt, Lang::English);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), listing({here / "quor-mirel", here / "quor-mirel.exe"}));

    TempDir res;
    write_file(res / "quor-mirel.exe", "");
    // Both names beside the test executable miss, as does the bare name in res, so the fourth
    // candidate is the hit.
    EXPECT_EQ(locate_quor_mirel(res.path(), Lang::English), fs::canonical(res / "quor-mirel.exe"));
}

}  // namespace
