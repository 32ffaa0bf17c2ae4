// The tray start's removal of old handed documents, on a real folder: documents of several ages and
// extensions beside the programs' own files, a symbolic link, a FIFO, a sub-folder and, when the test runs
// as root, another user's document.
#include "platform/core/Files.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/TempRoot.h"
#include "tray/HandedDocuments.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kOtherUser = 65534;  // nobody

struct FileCase {
    const char* why;
    const char* name;
    std::chrono::hours age;
    bool removed;
};
constexpr FileCase kFiles[] = {
    {"a PDF four days old", "Scan 0001.pdf", 96h, true},
    {"a JPEG three days old to the hour", "page.jpg", 72h, true},
    {"an extension in capitals", "PAGE.TIF", 100h, true},
    {"an OCR text", "letter.htm", 80h, true},
    {"a day old", "today.pdf", 24h, false},
    {"an hour short of three days", "almost.png", 71h, false},
    {"written in the future", "future.pdf", -24h, false},
    {"a lock file", "PortalUploader-0a1b.lock", 200h, false},
    {"a record without an extension", "launched-servers", 200h, false},
    {"a job file", "~KFjob1234.tmp", 200h, false},
};

void writeAged(const fs::path& file, std::chrono::hours age, fs::file_time_type now)
{
    kf::testing::writeTestFile(file, "document");
    fs::last_write_time(file, now - age);
}

TEST(HandedDocuments, RemovesOnlyOldDocumentsOfThisUserInTheFolderItself)
{
    const fs::path folder = kf::core::keyfoldRoot() / "handed";
    const fs::path outside = kf::core::keyfoldRoot() / "outside";
    const auto now = fs::file_time_type::clock::now();
    for (const auto& c : kFiles) writeAged(folder / c.name, c.age, now);

    // A link named like an old document, to an old document outside: neither the link nor its target goes.
    writeAged(outside / "target.pdf", 200h, now);
    fs::create_symlink(outside / "target.pdf", folder / "link.pdf");
    // Below the folder, old documents stay (hand-over folders have their own owner).
    writeAged(folder / "~KFnamed.1.2.abc" / "inside.pdf", 200h, now);
    fs::create_directory(folder / "folder.pdf");
    fs::last_write_time(folder / "folder.pdf", now - 200h);
    // A FIFO named like a document must neither hold the removal nor go.
    ASSERT_EQ(::mkfifo((folder / "pipe.pdf").c_str(), 0600), 0);
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        writeAged(folder / "theirs.pdf", 200h, now);
        ASSERT_EQ(::chown((folder / "theirs.pdf").c_str(), kOtherUser, kOtherUser), 0);
    }

    int expected = 0;
    for (const auto& c : kFiles) expected += c.removed ? 1 : 0;
    EXPECT_EQ(kf::tray::removeOldHandedDocuments(folder, now, kf::tray::kHandedDocumentAge), expected);

    for (const auto& c : kFiles) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(fs::exists(fs::symlink_status(folder / c.name)), !c.removed);
    }
    EXPECT_TRUE(fs::is_symlink(folder / "link.pdf"));
    EXPECT_TRUE(fs::is_regular_file(outside / "target.pdf"));
    EXPECT_TRUE(fs::is_regular_file(folder / "~KFnamed.1.2.abc" / "inside.pdf"));
    EXPECT_TRUE(fs::is_directory(folder / "folder.pdf"));
    EXPECT_TRUE(fs::is_fifo(folder / "pipe.pdf"));
    if (!asRoot) GTEST_SKIP() << "another user's file needs root to be made; the rest was checked";
    EXPECT_TRUE(fs::is_regular_file(folder / "theirs.pdf")) << "another user's file stays";
}

TEST(HandedDocuments, TheTrayStartCleansThePrivateTemporaryFolderAndSaysHowMany)
{
    const fs::path temp = kf::core::ensureFolder(kf::core::Folder::Temp);
    const auto now = fs::file_time_type::clock::now();
    writeAged(temp / "old.pdf", 100h, now);
    writeAged(temp / "new.pdf", 1h, now);
    const fs::path log = kf::core::keyfoldRoot() / "handed.log";
    kf::core::configureLogFile({log, 0});

    kf::tray::removeOldHandedDocuments();

    kf::core::configureLogFile({});
    EXPECT_FALSE(fs::exists(temp / "old.pdf"));
    EXPECT_TRUE(fs::exists(temp / "new.pdf"));
    const std::string text = kf::core::readFile(log);
    EXPECT_NE(text.find("info: TrayWatch: 1 document(s) older than 3 days removed from " + temp.string()), std::string::npos)
        << text;
}

} // namespace
