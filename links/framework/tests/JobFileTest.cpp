/*
 * Checks the job file that carries a link's key and document paths to an agent: the bytes and
 * modes written, the input refused on writing and on reading, and the behaviour with many writers
 * or no room. The tests list the whole temp folder to prove what was or was not left there, so
 * each one sets up a TempRoot before its first write. Refusals arrive as exceptions, which
 * failureOf turns into codes to compare. Work done in a forked child is reported through its exit
 * status, because expectations failing there would not reach the parent.
 */
#include "interfaces/JobFile.h"
#include "platform/core/HResult.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <pwd.h>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using kf::links::JobFile;
using kf::links::JobFileContent;
using kf::links::JobFileLayout;

namespace {

// One level below LinkProfiles, the depth that writer and reader accept. Tests append to it to
// make keys that must be refused.
const std::string kKey = "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles\\*0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0*";

std::string fileBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The mask also keeps the set-user, set-group and sticky bits, so a comparison with 0600 proves
// that none of these is set either.
unsigned modeOf(const fs::path& path)
{
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A temp folder that does not exist gives an empty list and no exception, which suits the tests
// that expect nothing to have been written.
std::vector<fs::path> tempFiles()
{
    std::vector<fs::path> files;
    const fs::path temp = kf::core::folderPath(kf::core::Folder::Temp);
    std::error_code ec;
    for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) files.push_back(it->path());
    return files;
}

// S_OK stands for "nothing was thrown". Any exception other than HResultError passes through and
// fails the test.
HRESULT failureOf(const std::function<void()>& work)
{
    try {
        work();
        return S_OK;
    } catch (const kf::core::HResultError& e) {
        return e.hresult();
    }
}

struct Golden { const char* why; const char* prefix; JobFileLayout layout; JobFileContent content; std::string bytes; };

TEST(JobFile, WritesEachLayoutByteForByteAsAPrivateFile)
{
    kf::testing::TempRoot root;
    // The declared count handed in is 0 in every row, yet three paths give the lines "3" and "3":
    // the writer counts the paths itself, and one listed twice counts twice. An Upload without a
    // key still has its key line, left empty, whereas Application has no such line.
    const Golden goldens[] = {
        {"key and two paths, as given (lower case, commas, blanks, UTF-8)", "kfSP_", JobFileLayout::Upload,
         {kKey, {"/home/ann/scans/a, b.pdf", "/home/ann/Scans/äöü.tif"}, 0},
         kKey + "\n/home/ann/scans/a, b.pdf\n/home/ann/Scans/äöü.tif\n"},
        {"counted upload of three files, one twice", "kfSFTP_", JobFileLayout::CountedUpload,
         {kKey, {"/s/1.pdf", "/s/2.pdf", "/s/1.pdf"}, 0}, kKey + "\n3\n3\n/s/1.pdf\n/s/2.pdf\n/s/1.pdf\n"},
        {"counted upload of none", "kfSFTP_", JobFileLayout::CountedUpload, {kKey, {}, 0}, kKey + "\n0\n0\n"},
        {"no link profile: the first byte is LF", "kfSP_", JobFileLayout::Upload, {"", {"/s/x.jpg"}, 0}, "\n/s/x.jpg\n"},
        {"send to application: paths only", "kf_", JobFileLayout::Application, {"", {"/s/a b.tif", "/s/c.tif"}, 0},
         "/s/a b.tif\n/s/c.tif\n"},
    };
    for (const auto& g : goldens) {
        SCOPED_TRACE(g.why);
        const fs::path file = JobFile::write(g.prefix, g.layout, g.content);
        EXPECT_EQ(fileBytes(file), g.bytes);
        EXPECT_TRUE(file.filename().string().starts_with(g.prefix));
        EXPECT_EQ(file.extension(), ".tmp");
        EXPECT_EQ(file.parent_path(), kf::core::folderPath(kf::core::Folder::Temp));
        EXPECT_EQ(modeOf(file), 0600u);
        EXPECT_EQ(modeOf(file.parent_path()), 0700u);
        // A file does not tell its layout, so it must be read with the one it was written in. Read
        // as Application, the key line of an Upload would count as a path.
        const JobFileContent read = JobFile::read(file, g.layout);
        EXPECT_EQ(read.key, g.content.key);
        EXPECT_EQ(read.files, g.content.files);
        if (g.layout == JobFileLayout::CountedUpload) {
            EXPECT_EQ(read.declaredCount, g.content.files.size());
        }
    }
    // Five writes must leave five files in the whole folder, so a lock or helper file left beside
    // them would show here.
    EXPECT_EQ(tempFiles().size(), std::size(goldens)) << "one file per write, no companion left";
}

TEST(JobFile, RefusesInjectedLinesAndWritesNothing)
{
    kf::testing::TempRoot root;
    struct Case { const char* why; std::string key; std::vector<std::string> files; };
    // Each path is a line of its own, so a line feed inside one would smuggle in a second path.
    // The NUL case gives its length of 10 because the string would otherwise end at "/s/a", which
    // is a valid path.
    const Case cases[] = {
        {"path with a line feed", kKey, {"/s/a.pdf\n/etc/passwd"}},
        {"path with NUL", kKey, {std::string("/s/a\0b.pdf", 10)}},
        {"empty path", kKey, {""}},
        {"key of another tree", "Software\\Other\\Key", {"/s/a.pdf"}},
        {"key reaching two levels down", kKey + "\\Sub", {"/s/a.pdf"}},
        {"key with a line feed", kKey + "\nSoftware", {"/s/a.pdf"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(failureOf([&] { JobFile::write("kfSP_", JobFileLayout::Upload, {c.key, c.files, 0}); }), E_INVALIDARG);
    }
    // A backslash in the name would lead to a key one level deeper, and a line feed would break
    // the key line of the job file.
    for (const char* profile : {"", "a\\b", "a\nb", "tab\there"}) {
        SCOPED_TRACE(profile);
        EXPECT_EQ(failureOf([&] { JobFile::configurationKey("Software\\Trevalon\\Keyfold 4.0\\LinkProfiles", profile); }), E_INVALIDARG);
    }
    EXPECT_EQ(JobFile::configurationKey("Software\\Trevalon\\Keyfold 4.0\\LinkProfiles", "*Button1*"),
              "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles\\*Button1*");
    // Covers all the refusals above: none may leave even an empty or partial file.
    EXPECT_TRUE(tempFiles().empty());
}

TEST(JobFile, ManyWritersInThreadsAndProcessesGetDistinctNamesAndLoseNone)
{
    kf::testing::TempRoot root;
    constexpr int kProcesses = 2, kThreads = 4, kPerProcess = 250;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        // Forked while this test has started no threads of its own; the writer threads start only
        // inside the child.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid != 0) {
            children.push_back(pid);
            continue;
        }
        // From here on only the child runs. It leaves through _exit, so it neither forks again nor
        // runs the destructor of the parent's TempRoot.
        std::atomic<int> next{0};
        std::atomic<bool> failed{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                // The atomic increment gives each number to one thread only. Each thread stops at
                // its first number of 250 or more, so a process makes exactly 250 attempts.
                for (int n; (n = next++) < kPerProcess;) {
                    try {
                        // The path names process and number, such as "/job/1/17", so each job can
                        // be told from all others when read back.
                        JobFile::write("kfSP_", JobFileLayout::Upload, {kKey, {"/job/" + std::to_string(p) + "/" + std::to_string(n)}, 0});
                    } catch (...) {
                        // An exception leaving a thread's function would end the process, so it is
                        // kept as a flag for the exit status.
                        failed = true;
                    }
                }
            });
        for (auto& thread : threads) thread.join();
        ::_exit(failed ? 1 : 0);
    }
    // Both children must have ended before the folder is listed, or files still to come would be
    // missing from the count.
    for (const pid_t pid : children) {
        int status = -1;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::set<std::string> jobs;
    const auto files = tempFiles();
    for (const fs::path& file : files) jobs.insert(JobFile::read(file, JobFileLayout::Upload).files.at(0));
    // 2 * 250 = 500 files show that no name was used twice, as the later write would have replaced
    // the earlier. The 500 different paths show that no job was lost or written double.
    EXPECT_EQ(files.size(), static_cast<std::size_t>(kProcesses * kPerProcess));
    EXPECT_EQ(jobs.size(), static_cast<std::size_t>(kProcesses * kPerProcess));
}

TEST(JobFile, AWriteThatRunsOutOfRoomLeavesNoFile)
{
    kf::testing::TempRoot root;
    // Made before the size limit applies, so that the child has only the job file left to write.
    kf::core::ensureFolder(kf::core::Folder::Temp);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // The key alone is 81 characters and the whole job 290 bytes, so the write must cross 64.
        // With SIGXFSZ ignored, the system reports an error instead of killing the process. The
        // first 64 bytes may still be stored as a short write, which the writer has to notice and
        // clean up. The limit stays with the process, hence the child.
        const rlimit limit{64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            JobFile::write("kfSP_", JobFileLayout::Upload, {kKey, {"/s/" + std::string(200, 'x') + ".pdf"}, 0});
        } catch (const kf::core::HResultError&) {
            ::_exit(0);
        }
        ::_exit(1);
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    // The child exits with 0 only when the write threw an HResultError, and with 1 when it
    // returned normally.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write must fail, not report success";
    EXPECT_TRUE(tempFiles().empty());
}

TEST(JobFile, ReaderRefusesWhatNoWriterOfOursMakes)
{
    kf::testing::TempRoot root;
    const fs::path folder = root.path() / "handed";
    fs::create_directories(folder);
    struct Case { const char* why; JobFileLayout layout; std::string bytes; unsigned mode; HRESULT expected; };
    const HRESULT invalid = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    // Wrong permissions give E_ACCESSDENIED, wrong content ERROR_INVALID_DATA. The long line is
    // "/" plus 4095 letters, 4096 bytes and so one too many. Another letter case in the prefix is
    // accepted, as registry key names ignore case. The row with differing counts must stay last,
    // because its file is read again after the loop.
    const Case cases[] = {
        {"group-writable", JobFileLayout::Upload, kKey + "\n/s/a\n", 0620, E_ACCESSDENIED},
        {"world-writable", JobFileLayout::Upload, kKey + "\n/s/a\n", 0602, E_ACCESSDENIED},
        {"NUL byte", JobFileLayout::Upload, kKey + "\n/s/a" + std::string(1, '\0') + "\n", 0600, invalid},
        {"truncated: no final line feed", JobFileLayout::Upload, kKey + "\n/s/abc", 0600, invalid},
        {"empty file", JobFileLayout::Upload, "", 0600, invalid},
        {"line over 4095 bytes", JobFileLayout::Upload, kKey + "\n/" + std::string(4095, 'a') + "\n", 0600, invalid},
        {"count not decimal", JobFileLayout::CountedUpload, kKey + "\n3x\n3\n/s/a\n", 0600, invalid},
        {"count negative", JobFileLayout::CountedUpload, kKey + "\n-1\n-1\n", 0600, invalid},
        {"count lines missing", JobFileLayout::CountedUpload, kKey + "\n", 0600, invalid},
        {"key of another tree", JobFileLayout::Upload, "Software\\Other\\Key\n/s/a\n", 0600, invalid},
        {"key without a name", JobFileLayout::Upload, "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles\\\n/s/a\n", 0600, invalid},
        {"key two levels down", JobFileLayout::Upload, kKey + "\\x\n/s/a\n", 0600, invalid},
        {"key with a carriage return", JobFileLayout::Upload, kKey + "\r\n/s/a\n", 0600, invalid},
        {"oversize", JobFileLayout::Application, std::string(JobFile::kMaxBytes, '\n') + "/s/a\n", 0600, invalid},
        {"prefix in another letter case", JobFileLayout::Upload, "SOFTWARE\\trevalon\\KEYFOLD 4.0\\linkprofiles\\*B*\n/s/a\n", 0600, S_OK},
        {"count differing from the paths", JobFileLayout::CountedUpload, kKey + "\n4\n3\n/s/a\n/s/b\n/s/c\n", 0600, S_OK},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path file = folder / ("case" + std::to_string(n++));
        kf::testing::writeTestFile(file, c.bytes);
        // Set after the file is made, since the umask would otherwise strip bits: with the usual
        // 022, a file created as 0620 ends up as 0600.
        fs::permissions(file, fs::perms(c.mode));
        EXPECT_EQ(failureOf([&] { JobFile::read(file, c.layout); }), c.expected);
        EXPECT_EQ(fileBytes(file), c.bytes) << "the reader changes nothing";
    }
    // The last row's file, with the count lines "4" and "3" above three paths. declaredCount takes
    // the first of them, and the reader leaves it to its caller to compare that with the paths.
    const JobFileContent counted = JobFile::read(folder / ("case" + std::to_string(n - 1)), JobFileLayout::CountedUpload);
    EXPECT_EQ(counted.declaredCount, 4u);
    EXPECT_EQ(counted.files.size(), 3u);

    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A plain open of a FIFO for reading waits for a writer, and none ever comes here, so the
    // reader must find out what it has without blocking.
    EXPECT_EQ(failureOf([&] { JobFile::read(fifo, JobFileLayout::Upload); }), E_ACCESSDENIED) << "a FIFO, without hanging";
    const fs::path good = JobFile::write("kfSP_", JobFileLayout::Upload, {kKey, {"/s/a"}, 0});
    const fs::path link = folder / "link";
    // The link leads to a file the reader would accept, so the refusal can only be due to the link
    // itself.
    fs::create_symlink(good, link);
    EXPECT_EQ(failureOf([&] { JobFile::read(link, JobFileLayout::Upload); }), E_ACCESSDENIED) << "a symbolic link";
    // The checks above have already run at this point; the skip leaves out only the one on the
    // owner.
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_TRUE(nobody);
    // The mode remains 0600 and root could still read the file, so the refusal has to come from
    // the reader's own check of the owner.
    ASSERT_EQ(::chown(good.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    EXPECT_EQ(failureOf([&] { JobFile::read(good, JobFileLayout::Upload); }), E_ACCESSDENIED) << "another user's file";
    EXPECT_TRUE(fs::exists(good));
}

} // namespace
