// The main of every unit test program: the whole process runs below a temporary KEYFOLD_ROOT and HOME,
// so nothing a test does (its log file included) reaches the real user's folders, and each test runs
// below a root of its own inside it, a copy of the program's root as the test starts, so that a test
// finds no files, settings or registrations that an earlier test of the same process left (ctest runs a
// whole suite in one process). A program that cannot make its root runs no test.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// mkdtemp below parent; empty when it cannot be made (errno says why).
fs::path makeTemporaryFolder(const fs::path& parent, const char* prefix)
{
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    return ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
}

void useRoot(const fs::path& root)
{
    ::setenv("KEYFOLD_ROOT", root.c_str(), 1);
    ::setenv("HOME", (root / "home").c_str(), 1);
}

// Gives each test a fresh root below the process's root and removes it after the test.
class FreshRootForEachTest : public ::testing::EmptyTestEventListener {
public:
    explicit FreshRootForEachTest(fs::path processRoot) : m_processRoot(std::move(processRoot)) {}

    void OnTestStart(const ::testing::TestInfo&) override
    {
        m_testRoot = makeTemporaryFolder(m_processRoot, "test-");
        if (m_testRoot.empty()) {
            // Still below the process's temporary root, only shared with the tests before.
            std::fprintf(stderr, "cannot make the test's own root below \"%s\": %s; it runs in the program's root\n",
                         m_processRoot.c_str(), std::strerror(errno));
            return;
        }
        // What the program's root holds when the test starts (what the suite's setup registered or wrote
        // there) is the test's starting point, as if the test were the program's only one.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(m_processRoot, ec)) {
            if (entry.path() == m_testRoot) continue;
            fs::copy(entry.path(), m_testRoot / entry.path().filename(),
                     fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
            if (ec)
                std::fprintf(stderr, "cannot copy \"%s\" to the test's own root: %s\n", entry.path().c_str(),
                             ec.message().c_str());
        }
        useRoot(m_testRoot);
    }

    void OnTestEnd(const ::testing::TestInfo&) override
    {
        useRoot(m_processRoot);
        if (m_testRoot.empty()) return;
        std::error_code ec;
        fs::remove_all(m_testRoot, ec);
        m_testRoot.clear();
    }

private:
    fs::path m_processRoot;
    fs::path m_testRoot;
};

} // namespace

int main(int argc, char** argv)
{
    fs::path processRoot;
    if (!std::getenv("KEYFOLD_ROOT")) {
        std::error_code ec;
        const fs::path temp = fs::temp_directory_path(ec);
        if (!ec) processRoot = makeTemporaryFolder(temp, "kftest-process-");
        if (processRoot.empty()) {
            // Running on would let the tests write to the real user's settings.
            std::fprintf(stderr, "cannot make the test's temporary root below \"%s\": %s\n", temp.c_str(),
                         ec ? ec.message().c_str() : std::strerror(errno));
            return 2;
        }
        useRoot(processRoot);
        for (const char* variable : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR"})
            ::unsetenv(variable);
    }
    ::testing::InitGoogleTest(&argc, argv);
    if (!processRoot.empty())
        ::testing::UnitTest::GetInstance()->listeners().Append(new FreshRootForEachTest(processRoot));
    const int result = RUN_ALL_TESTS();
    if (!processRoot.empty()) {
        std::error_code ec;
        fs::remove_all(processRoot, ec);
    }
    return result;
}
