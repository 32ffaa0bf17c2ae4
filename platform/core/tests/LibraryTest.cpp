/*
 * Checks a Win32-style loader on Linux: which paths it accepts, how loads are counted and which
 * last error each refusal leaves. The tests look at the process's own memory map to see whether
 * the probe library is really present, rather than trusting the returned handle alone. Each
 * successful load has to be matched by one FreeLibrary.
 */
#include "platform/core/Library.h"

#include "platform/core/HResult.h"
#include "platform/core/LastError.h"
#include "platform/core/Files.h"
#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Linux lists the path of each mapped file in /proc/self/maps, so a line containing the path means
// the library is still in memory.
bool isMapped(const fs::path& file)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(file.string()) != std::string::npos) return true;
    return false;
}

TEST(Library, LoadsOnlyAbsolutePathsOfRegularFiles)
{
    kf::testing::TempRoot root;
    const fs::path notElf = root.path() / "notelf.so";
    kf::testing::writeTestFile(notElf, "plain text");
    fs::create_directories(root.path() / "folder.so");
    struct Case { const char* why; std::string path; DWORD error; };
    const Case cases[] = {
        {"bare name, found only by a search order", fs::path(KF_LIBRARY_PROBE).filename().string(), ERROR_BAD_PATHNAME},
        {"relative path", "./" + fs::path(KF_LIBRARY_PROBE).filename().string(), ERROR_BAD_PATHNAME},
        {"missing file", (root.path() / "missing.so").string(), ERROR_FILE_NOT_FOUND},
        {"a folder", (root.path() / "folder.so").string(), ERROR_FILE_NOT_FOUND},
        {"not a library", notElf.string(), ERROR_MOD_NOT_FOUND},
    };
    const fs::path cwd = fs::current_path();
    // Moves into the probe's own folder so that "./name" does point to an existing library. The
    // refusal then comes from the rule on absolute paths and not from a missing file.
    fs::current_path(fs::path(KF_LIBRARY_PROBE).parent_path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Clears the previous row's error, so the code read afterwards must come from this call.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(LoadLibrary(c.path.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // The working directory belongs to the whole process, so it is put back for later tests.
    fs::current_path(cwd);
    EXPECT_EQ(LoadLibrary(nullptr), nullptr);
    EXPECT_FALSE(isMapped(KF_LIBRARY_PROBE)) << "a refused name must not have been loaded by a search";
}

TEST(Library, CountsReferencesAndFindsEntryPoints)
{
    // The unmapping checks below hold only if nothing else in this process keeps the probe loaded.
    ASSERT_FALSE(isMapped(KF_LIBRARY_PROBE)) << "fixture: the probe is not loaded yet";
    HMODULE first = LoadLibrary(KF_LIBRARY_PROBE);
    ASSERT_NE(first, nullptr);
    HMODULE second = LoadLibrary(KF_LIBRARY_PROBE);
    // Loading the same file twice gives the same handle but takes two references.
    EXPECT_EQ(first, second);

    // The entry point comes back without its real signature; the cast must match the probe's
    // function, which takes nothing and returns int.
    const auto probe = reinterpret_cast<int (*)()>(GetProcAddress(first, "kfLibraryProbe"));
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe(), 4711);
    EXPECT_EQ(GetProcAddress(first, "kfNoSuchEntry"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(nullptr, "kfLibraryProbe"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_TRUE(isMapped(KF_LIBRARY_PROBE)) << "one reference is still held";
    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_FALSE(isMapped(KF_LIBRARY_PROBE)) << "the last reference unmaps it";
    EXPECT_FALSE(FreeLibrary(nullptr));
}

} // namespace
