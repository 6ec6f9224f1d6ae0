// desktop.toml as the user may have left it: the bytes are written to the file and read back by the shell.
#include "settings/prefs.hpp"
#include <cstdlib>
#include <filesystem>

#include "check.hpp"
#include "temp_dir.hpp"
#include "util/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    // Every input is a file write and read: in memory when the system has a memory file system. The folder
    // goes when libFuzzer ends the run with exit().
    static const bool in_memory =
        std::filesystem::is_directory("/dev/shm") && ::setenv("TMPDIR", "/dev/shm", 1) == 0;
    static testing_support::TempDir dir;
    (void)in_memory;
    const std::string_view bytes = fuzz::bytes(data, size);
    testing_support::write_file(dir.path() / "desktop.toml", std::string(bytes));

    auto [prefs, outcome] = Prefs::load(dir.path());
    QM_FUZZ_CHECK(prefs.port.has_value() == (outcome == PrefsLoadOutcome::Loaded));
    // The file exists and is a regular one, so only bytes that are not UTF-8, or more than 64 KiB of them,
    // make it count as missing.
    QM_FUZZ_CHECK((outcome == PrefsLoadOutcome::Missing) ==
                  (!util::is_utf8(bytes) || bytes.size() > 64 * 1024));
    if (outcome == PrefsLoadOutcome::Loaded) QM_FUZZ_CHECK(bytes.find("port") != std::string_view::npos);
    return 0;
}
