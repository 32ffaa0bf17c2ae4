// The main of every unit test program: the whole process runs below a temporary KEYFOLD_ROOT and HOME,
// so nothing a test does (its log file included) reaches the real user's folders. Tests that need a
// fresh root of their own still make a TempRoot. A program that cannot make its root runs no test.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    fs::path processRoot;
    if (!std::getenv("KEYFOLD_ROOT")) {
        std::error_code ec;
        const fs::path temp = fs::temp_directory_path(ec);
        std::string pattern = (temp / "kftest-process-XXXXXX").string();
        if (ec || !::mkdtemp(pattern.data())) {
            // Running on would let the tests write to the real user's settings.
            std::fprintf(stderr, "cannot make the test's temporary root below \"%s\": %s\n", temp.c_str(),
                         ec ? ec.message().c_str() : std::strerror(errno));
            return 2;
        }
        processRoot = pattern;
        ::setenv("KEYFOLD_ROOT", processRoot.c_str(), 1);
        ::setenv("HOME", (processRoot / "home").c_str(), 1);
        for (const char* variable : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR"})
            ::unsetenv(variable);
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (!processRoot.empty()) {
        std::error_code ec;
        fs::remove_all(processRoot, ec);
    }
    return result;
}
