/*
 * Checks which names lead to the same object, which are refused, and who may use the file behind a
 * name. The name tests compare the last error of a second create or an open while the first handle
 * is still held, since that handle keeps the object alive. The access tests look at the owner and
 * mode of the file, then change the mode or let another user make the object first, and expect
 * both open and create to refuse it.
 */
#include "ChildProcess.h"

#include "platform/core/testing/TempRoot.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/kobj/ObjectName.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kf::kobj::testing;

namespace {

// Longer than the 255 bytes Linux file systems commonly allow for one file name, so a name this
// long cannot be used as a file name unchanged. Pairs that differ only after it catch a name that
// is merely cut off.
const std::string kLong(600, 'n');

// One row of the table: sameObject decides whether the second create must report
// ERROR_ALREADY_EXISTS or a new object.
struct NamePair {
    const char* why;
    std::string first;
    std::string second;
    bool sameObject;
};
// The %2F row catches an escape of the slash that leaves the percent sign itself alone: both names
// would then end up as the same text.
const NamePair kNamePairs[] = {
    {"the Global keyword in any case", "Global\\A", "global\\A", true},
    {"names are case-sensitive", "Global\\A", "Global\\a", false},
    {"Local names are the user's", "Local\\B", "B", true},
    {"machine-wide and the user's are apart", "Global\\C", "C", false},
    {"a slash is a plain character", "Global\\D/E", "Global\\D%2FE", false},
    {"a backslash after the keyword is part of the name", "Global\\F\\G", "Global\\F/G", false},
    {"long names that differ only at the end", "Global\\" + kLong + "1", "Global\\" + kLong + "2", false},
    {"long names alike", "Global\\" + kLong, "global\\" + kLong, true},
    {"any bytes", "Global\\Ä \x01:!{}", "Global\\Ä \x02:!{}", false},
};

TEST(Names, SameNameMeansSameObjectAndNothingElseDoes)
{
    kf::testing::TempRoot root;
    for (const auto& c : kNamePairs) {
        SCOPED_TRACE(c.why);
        const HANDLE first = CreateEvent(nullptr, TRUE, FALSE, c.first.c_str());
        ASSERT_NE(first, 0u);
        // Also shows that the row before left nothing behind: the first two rows both begin with
        // Global\A, and the second must find it free.
        ASSERT_EQ(GetLastError(), ERROR_SUCCESS);
        const HANDLE second = CreateEvent(nullptr, TRUE, FALSE, c.second.c_str());
        ASSERT_NE(second, 0u);
        EXPECT_EQ(GetLastError(), c.sameObject ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
        CloseHandle(first);
        CloseHandle(second);
    }
    // All handles are closed by now, so whatever is still listed is reported by name as a failure.
    for (const auto& object : kf::kobj::listObjects()) ADD_FAILURE() << object.name << " outlived its handles";
}

TEST(Names, LongNamesFitTheFileSystemAndBadNamesAreRefused)
{
    kf::testing::TempRoot root;
    kf::kobj::ObjectName parsed;
    // A slash cannot stand in a file name, so a name made of nothing else is a hard case for the
    // length limit. The keyword does not count towards kMaxNameBytes: this name is accepted with
    // it, while one byte more is refused below even without it.
    ASSERT_EQ(kf::kobj::parseObjectName("Global\\" + std::string(kf::kobj::kMaxNameBytes, '/'), parsed), ERROR_SUCCESS);
    EXPECT_LE(kf::kobj::objectFileName(parsed).size(), 255u);

    EXPECT_EQ(CreateEvent(nullptr, TRUE, FALSE, "Global\\"), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_EQ(CreateEvent(nullptr, TRUE, FALSE, std::string(kf::kobj::kMaxNameBytes + 1, 'x').c_str()), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
    // A null name is fine for a create, which then makes an unnamed object, but an open has
    // nothing to look for.
    EXPECT_EQ(OpenEvent(EVENT_ALL_ACCESS, FALSE, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Names, EachKeyfoldRootHasItsOwnNamespace)
{
    kf::testing::TempRoot first;
    const HANDLE event = CreateEvent(nullptr, TRUE, FALSE, "Global\\Rooted");
    ASSERT_NE(event, 0u);
    {
        // The second root is in force only inside this block. The event made under the first stays
        // open throughout, so it can be found again afterwards.
        kf::testing::TempRoot second;
        EXPECT_EQ(OpenEvent(SYNCHRONIZE, FALSE, "Global\\Rooted"), 0u);
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    }
    const HANDLE again = OpenEvent(SYNCHRONIZE, FALSE, "Global\\Rooted");
    EXPECT_NE(again, 0u) << "back under the first root";
    CloseHandle(again);
    CloseHandle(event);
}

// Answers the path of the file behind a name. The result of the parse is not checked, so pass only
// names known to be valid.
std::string filePath(const char* name)
{
    kf::kobj::ObjectName parsed;
    kf::kobj::parseObjectName(name, parsed);
    return kf::kobj::objectFilePath(parsed);
}

TEST(Access, NewObjectsAreTheOwnersAndTamperedOnesAreRefused)
{
    kf::testing::TempRoot root;
    const HANDLE mine = CreateEvent(nullptr, TRUE, FALSE, "Mine");
    const HANDLE shared = CreateEvent(nullptr, TRUE, FALSE, "Global\\Shared");
    ASSERT_NE(mine, 0u);
    ASSERT_NE(shared, 0u);
    struct stat status{};
    ASSERT_EQ(::stat(filePath("Mine").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, ::geteuid());
    // The mask 07777 drops the file type but keeps the set-id and sticky bits, so the comparison
    // also proves that none of those is set.
    EXPECT_EQ(status.st_mode & 07777, 0600u) << "the user's objects are the user's alone";
    ASSERT_EQ(::stat(filePath("Global\\Shared").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, ::geteuid());
    // What is expected depends on the machine and the account: 0660 needs both the group and a
    // process that is not root.
    if (const group* scanner = ::getgrnam("scanner"); scanner && ::geteuid() != 0) {
        EXPECT_EQ(status.st_gid, scanner->gr_gid);
        EXPECT_EQ(status.st_mode & 07777, 0660u) << "machine-wide objects are shared with the scanner group";
    } else {
        EXPECT_EQ(status.st_mode & 07777, 0600u) << "without the group, or made by root, which shares nothing";
    }

    // Adds access for everybody while the first handle is still open. Create must refuse as well,
    // neither joining the object nor replacing it.
    ASSERT_EQ(::chmod(filePath("Global\\Shared").c_str(), 0666), 0);
    EXPECT_EQ(OpenEvent(SYNCHRONIZE, FALSE, "Global\\Shared"), 0u) << "open to everybody: not made by us";
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(CreateEvent(nullptr, TRUE, FALSE, "Global\\Shared"), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(mine);
    CloseHandle(shared);
}

// Somebody else (here the user nobody) makes an object first: the name is taken, but never used.
TEST(Access, AnObjectMadeByAnotherUserIsRefused)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "needs the user nobody";
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    kf::testing::TempRoot root;
    Notice made;
    Notice finished;
    ChildProcess squatter([&] {
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) return 3;
        const HANDLE theirs = CreateEvent(nullptr, TRUE, TRUE, "Global\\KF4Active");
        if (!theirs) return 4;
        made.post();
        // Keeps the object in being until the checks below are done.
        finished.receive();
        CloseHandle(theirs);
        return 0;
    });
    ASSERT_TRUE(made.receive()) << "the other user's process could not make its object";

    EXPECT_EQ(OpenEvent(SYNCHRONIZE, FALSE, "Global\\KF4Active"), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(CreateEvent(nullptr, TRUE, FALSE, "Global\\KF4Active"), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    const auto listed = kf::kobj::listObjects();
    EXPECT_TRUE(std::none_of(listed.begin(), listed.end(), [](const auto& o) { return o.name == "Global\\KF4Active"; }));

    finished.post();
    // The child closes its handle before it exits, so after this wait the name is certain to be
    // free.
    EXPECT_EQ(squatter.wait(), 0);
    const HANDLE ours = CreateEvent(nullptr, TRUE, FALSE, "Global\\KF4Active");
    EXPECT_NE(ours, 0u) << "the name is free again once the other user's object is gone";
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(ours);
}

} // namespace
