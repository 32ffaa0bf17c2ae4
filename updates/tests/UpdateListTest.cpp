/*
 * Checks how update list text is turned into entries and when such a list may be used. Parsing,
 * signature checking and the test for expiry and age are separate steps, and each is tried with
 * input that passes and input that must fail. The text is built from a few constants, so a bad
 * case is a good list with a small change. The signature test makes its own keys with the openssl
 * program, which must therefore be installed. The last two tests cover the addresses: where a
 * list's signature lies, and which file name a download gets.
 */
#include "updates/UpdateDownload.h"
#include "updates/UpdateList.h"

#include "platform/shell/Run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace kf::updates;

namespace {

// Builds one block with all the fields a list entry needs. Two calls that leave the address at its
// default give two blocks with the same Url, which the "repeated address" case relies on.
std::string entryText(std::string_view id, std::string_view url = "https://127.0.0.1/p/kf-demo_1.0_all.deb")
{
    return "[" + std::string(id) + "]\nTitle=Demo add-on\nType=4\nCheck=kf-demo\nVersion=1.0\nUrl=" + std::string(url) +
           "\nSize=1234\nSha256=" + std::string(64, 'a') + "\nPackage=kf-demo\n";
}

// The list's own lines: its number and its expiry.
const std::string kHead = "KeyfoldUpdates 2\nSequence=7\nExpires=2027-01-31T12:30:15Z\n";
// The second block needs an address of its own, because a repeated Url makes the parser refuse the
// whole list.
const std::string kGood = kHead + entryText("demo") + "\n" + entryText("other", "https://127.0.0.1/p/other.deb");

} // namespace

TEST(UpdateList, ReadsEveryFieldOfAWellFormedList)
{
    std::string error;
    const auto list = parseUpdateList(kGood, &error);
    ASSERT_TRUE(list) << error;
    ASSERT_EQ(list->entries.size(), 2u);
    EXPECT_EQ(list->sequence, 7u);
    EXPECT_EQ(list->expires, 1801398615) << "2027-01-31T12:30:15Z, as Python's calendar.timegm counts it";
    const UpdateEntry& e = list->entries[0];
    EXPECT_EQ(e.id, "demo");
    EXPECT_EQ(e.title, "Demo add-on");
    EXPECT_EQ(e.type, 4);
    EXPECT_EQ(e.check, "kf-demo");
    EXPECT_EQ(e.version, "1.0");
    EXPECT_EQ(e.size, 1234u);
    EXPECT_EQ(e.package, "kf-demo");
    // The lookup returns a pointer into the list's own entries, so it is valid only as long as the
    // list is. The address must match in full: an added "?x" already finds nothing.
    EXPECT_EQ(list->findByUrl("https://127.0.0.1/p/other.deb"), &list->entries[1]);
    EXPECT_EQ(list->findByUrl("https://127.0.0.1/p/other.deb?x"), nullptr);
}

TEST(UpdateList, RefusesTheWholeListForAnyMalformedOrRepeatedEntry)
{
    // Changes the first occurrence only. If the text to replace is missing, find gives npos and
    // std::string::replace throws, so a case that no longer fits kGood fails loudly instead of
    // testing an unchanged list.
    const auto replace = [](std::string text, std::string_view from, std::string_view to) {
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    std::string many = kHead;
    // The loop runs from 0 to 1000 inclusive and so makes 1,001 entries, one over the limit. Ids
    // and addresses all differ, so no repetition can be the reason for the refusal.
    for (int i = 0; i <= 1000; ++i) many += entryText("e" + std::to_string(i), "https://h/" + std::to_string(i) + ".deb");
    struct Case { const char* why; std::string text; };
    // Limits are missed by as little as possible: 4294967296 is one more than a 32-bit number
    // holds, and the text for the size case exceeds kMaxBytes by the length of kHead. In "Sequence
    // inside a block" the line moves to the end of the text, where it falls into the block of
    // "other".
    const Case cases[] = {
        {"no header", entryText("demo")},
        {"the format without number and expiry", "KeyfoldUpdates 1\n" + entryText("demo")},
        {"no Sequence", replace(kGood, "Sequence=7\n", "")},
        {"no Expires", replace(kGood, "Expires=2027-01-31T12:30:15Z\n", "")},
        {"Sequence 0", replace(kGood, "Sequence=7", "Sequence=0")},
        {"Sequence beyond 32 bits", replace(kGood, "Sequence=7", "Sequence=4294967296")},
        {"Sequence repeated", replace(kGood, "Sequence=7\n", "Sequence=7\nSequence=8\n")},
        {"Sequence inside a block", replace(kGood, "Sequence=7\n", "") + "Sequence=7\n"},
        {"Expires without a zone", replace(kGood, "12:30:15Z", "12:30:15+")},
        {"Expires on an impossible day", replace(kGood, "2027-01-31", "2027-02-30")},
        {"Expires as a bare date", replace(kGood, "2027-01-31T12:30:15Z", "2027-01-31")},
        {"empty", ""},
        {"repeated block", kHead + entryText("demo") + entryText("demo", "https://h/2.deb")},
        {"repeated field", replace(kGood, "Type=4\n", "Type=4\nType=4\n")},
        {"repeated address", kHead + entryText("a") + entryText("b")},
        {"missing Sha256", replace(kGood, "Sha256=" + std::string(64, 'a') + "\n", "")},
        {"short Sha256", replace(kGood, std::string(64, 'a'), std::string(63, 'a'))},
        {"http address", replace(kGood, "https://127.0.0.1/p/kf-demo", "http://127.0.0.1/p/kf-demo")},
        {"Type outside 1 to 4", replace(kGood, "Type=4", "Type=7")},
        {"Size not a number", replace(kGood, "Size=1234", "Size=12x")},
        {"Size of 0", replace(kGood, "Size=1234", "Size=0")},
        {"package name with a capital", replace(kGood, "Package=kf-demo", "Package=Kf-demo")},
        {"unknown field", replace(kGood, "Type=4\n", "Type=4\nScript=rm -rf /\n")},
        {"line outside a block", kHead + "Title=x\n" + entryText("demo")},
        {"block id with a slash", kHead + entryText("../x")},
        {"control character", replace(kGood, "Demo add-on", "Demo\x01")},
        {"more than 1,000 entries", many},
        {"more than 1 MiB", kHead + std::string(UpdateList::kMaxBytes, '\n')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A new string for each case, so that the message of an earlier refusal cannot pass for
        // this one's.
        std::string error;
        EXPECT_FALSE(parseUpdateList(c.text, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(UpdateList, IsUsedOnlyWhenItsSignatureVerifiesWithTheInstalledKey)
{
    // A throwaway key made by openssl, the way the packaging makes the real one.
    const auto dir = std::filesystem::temp_directory_path() / ("kf-list-key-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // ASSERT_TRUE leaves only this lambda, not the test. When openssl fails, the test goes on
    // until the check of the signature's size stops it, since a file that is missing reads as an
    // empty string.
    const auto run = [](std::vector<std::string> argv) {
        kf::shell::RunResult result;
        ASSERT_TRUE(SUCCEEDED(kf::shell::runAndCapture(argv, &result)) && result.exitCode == 0) << result.errors;
    };
    const auto read = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Key pair "a" signs the list; "b" is an equally valid pair that did not sign it.
    for (const char* name : {"a", "b"}) {
        run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", (dir / (std::string(name) + ".key")).string()});
        run({"openssl", "pkey", "-in", (dir / (std::string(name) + ".key")).string(), "-pubout", "-out",
             (dir / (std::string(name) + ".pub")).string()});
    }
    { std::ofstream(dir / "list", std::ios::binary) << kGood; }
    // Ed25519 signs the message itself rather than a digest made beforehand, hence -rawin. The
    // list file is complete by now: the stream that wrote it was a temporary and closed at the end
    // of its statement.
    run({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", (dir / "a.key").string(), "-in", (dir / "list").string(), "-out",
         (dir / "list.sig").string()});
    const std::string key = read(dir / "a.pub"), other = read(dir / "b.pub"), signature = read(dir / "list.sig");
    ASSERT_EQ(signature.size(), 64u) << "fixture: an Ed25519 signature";

    std::string error;
    EXPECT_TRUE(verifiedUpdateList(kGood, signature, key, &error)) << error;
    EXPECT_FALSE(verifiedUpdateList(kGood, signature, other)) << "signed by another key";
    // The signature covers the exact bytes, so even one more line end at the end of the list
    // breaks it.
    EXPECT_FALSE(verifiedUpdateList(kGood + "\n", signature, key)) << "edited after signing";
    EXPECT_FALSE(verifiedUpdateList(kGood, "", key)) << "no signature";
    EXPECT_FALSE(verifiedUpdateList(kGood, signature, "")) << "no installed key refuses every list";
    std::filesystem::remove_all(dir);
}

TEST(UpdateList, IsUsedOnlyBeforeItExpiresAndWhenNoNewerOneWasUsed)
{
    UpdateList list;
    list.sequence = 7;
    list.expires = 1801398615;
    struct Case { const char* why; std::int64_t now; std::uint32_t newestSeen; bool used; };
    // The expiry second itself is already too late: 1801398614 is accepted and 1801398615 is not.
    // A list with the same number as the newest one seen stays usable, so fetching it twice is no
    // error. A newestSeen of 0 fits the case where no list was used yet, as the parser refuses
    // Sequence=0.
    const Case cases[] = {
        {"the first list", 1801398614, 0, true},
        {"the same list again", 1801398614, 7, true},
        {"a newer list", 1801398614, 6, true},
        {"an older list replayed", 1801398614, 8, false},
        {"the second it expires", 1801398615, 0, false},
        {"long expired", 1801398615 + 86400, 7, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::string error;
        EXPECT_EQ(isCurrentList(list, c.now, c.newestSeen, &error), c.used);
        // The message must be empty exactly when the list is used.
        EXPECT_EQ(error.empty(), c.used) << error;
    }
}

TEST(UpdateList, SignatureLiesAtThePathPlusSig)
{
    EXPECT_EQ(signatureUrl("https://h/u.txt"), "https://h/u.txt.sig");
    // The suffix belongs to the path, so it goes in front of the query, which is kept unchanged.
    EXPECT_EQ(signatureUrl("https://h/u.txt?regid=a&hw=b"), "https://h/u.txt.sig?regid=a&hw=b");
}

TEST(UpdateDownload, NamesTheFileFromTheAddressWithinItsFolder)
{
    struct Case { const char* why; const char* url; const char* name; };
    // The name is the last part of the path, decoded after query and fragment are cut off. When
    // the result is no plain file name, "update.deb" takes its place: "..%2F..%2Fetc%2Fpasswd"
    // would decode to "../../etc/passwd" and lead out of the download folder.
    const Case cases[] = {
        {"plain name", "https://h/p/kf-demo_1.0_all.deb", "kf-demo_1.0_all.deb"},
        {"query dropped", "https://h/p/setup.deb?token=1&x=/etc/passwd", "setup.deb"},
        {"fragment dropped", "https://h/p/setup.deb#top", "setup.deb"},
        {"encoded characters decoded", "https://h/p/kf%2Ddemo.deb", "kf-demo.deb"},
        {"encoded slash is refused", "https://h/p/..%2F..%2Fetc%2Fpasswd", "update.deb"},
        {"dot-dot segment", "https://h/p/..", "update.deb"},
        {"ends in a slash", "https://h/p/", "update.deb"},
        {"no path", "https://h", "update.deb"},
        {"blank in the name", "https://h/p/a%20b.deb", "update.deb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(downloadFileName(c.url), c.name);
    }
}
