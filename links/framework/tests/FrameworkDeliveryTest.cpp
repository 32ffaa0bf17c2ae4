// A network link's transfer as the scan process makes it: the real LinkBroker program on the test's
// private bus loads the sample link through the class table, and the link starts the real stub agent.
#include "links/framework/LinkUtil.h"
#include "links/framework/tests/BrokerDelivery.h"
#include "links/framework/tests/SampleLinks.h"

#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/registry/Registry.h"
#include "shared/StoredPassword.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>
#include <unistd.h>

using kf::registry::Key;
using namespace kf::links::testing;
namespace fs = std::filesystem;

namespace {

constexpr const char* kPassword = "Zebra-Quartz-7731";

// Writes two lower-case digits per byte, high nibble first, so a line feed becomes "0a". The loop
// takes each byte as unsigned because a negative char would give a negative index into the digits.
// The record is split at line feeds, so job bytes that contain some can be compared only in this
// form.
std::string hex(std::string_view bytes)
{
    static const char* const kDigits = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// The stub agent's record, once it has written it (bounded wait on the file appearing).
std::map<std::string, std::string> waitForRecord(const fs::path& folder)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        // With the error code, a folder that cannot be opened yields no entries instead of an
        // exception, and the next round tries again.
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().extension() != ".record") continue;
            std::map<std::string, std::string> record;
            for (const auto& line : kf::core::split(kf::core::readFile(it->path()), '\n')) {
                const auto equals = line.find('=');
                // Only the first "=" separates name from value, so a value may hold more of them.
                // A piece without one, such as the empty rest after the last line feed, is
                // dropped.
                if (equals != std::string::npos) record[line.substr(0, equals)] = line.substr(equals + 1);
            }
            return record;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // An empty map means the 60 seconds ran out, so callers must test for it before they look up a
    // name.
    return {};
}

class FrameworkDelivery : public kf::link::testing::BrokerDeliveryTest {
protected:
    // The base fixture registers this module in SetUp, before the broker is asked for its links.
    FrameworkDelivery() : BrokerDeliveryTest(KF_SAMPLE_UPLOAD) {}
};

TEST_F(FrameworkDelivery, TheAgentGetsAPrivateJobFileThatNamesTheProfileButHoldsNoPassword)
{
    // The broker program, and the agent it starts, inherit this environment.
    const fs::path records = root.path() / "records";
    fs::create_directories(records);
    ::setenv("KF_STUB_RECORDS", records.c_str(), 1);
    ::setenv("KF_STUB_PASSWORD", kPassword, 1);

    // Must come after the variables are set, because a process gets its environment when it
    // starts. The macro is needed since a failed ASSERT inside a helper leaves only the helper,
    // not the test.
    ASSERT_NO_FATAL_FAILURE(connectBroker());
    std::string signature;
    LONG position = 0, session = 0;
    ASSERT_EQ(broker->GetFirstLinkPosition(&position, &session), S_OK);
    // The position already stands on the first link, so each link is looked at before stepping on.
    // Any result other than S_OK from the step ends the walk.
    do {
        BSTR name;
        if (broker->get_LinkName(&name) == S_OK && name == "Sample Upload") {
            ASSERT_EQ(broker->get_LinkSignature(&signature), S_OK);
        }
    } while (broker->GetNextLinkPosition(&position, session) == S_OK);
    ASSERT_FALSE(signature.empty()) << "the broker lists the sample link";

    const std::string profile = kf::link::testing::uniqueProfileName();
    const std::string profileKey = "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles\\" + profile;
    // Stored before the link is invoked, since the agent has to find the password through the
    // profile key that its job file names.
    Key::create(HKEY_CURRENT_USER, profileKey).writeString("sp_Password", kf::agents::EncipherPassword(kPassword));

    const fs::path work = root.path() / "scans";
    // The blanks and the comma are deliberate: the byte comparison below then shows that paths
    // enter the job file without quotes or escapes.
    const std::string first = (work / "page one, front.pdf").string(), second = (work / "page 2.tif").string();
    kf::testing::writeTestFile(first, "first");
    kf::testing::writeTestFile(second, "second");
    ASSERT_NO_FATAL_FAILURE(invoke(signature, profile, {first, second}));

    // InvokeLink returning S_OK does not mean the agent has finished, hence the wait. The map is
    // not const because operator[] is used on it; a missing name reads as an empty string and
    // fails its comparison.
    auto record = waitForRecord(records);
    ASSERT_FALSE(record.empty()) << "the agent never ran";
    const fs::path jobFile = record["arg1"];
    // The count includes the program itself, so the job file is the agent's only real argument.
    EXPECT_EQ(record["argc"], "2");
    EXPECT_EQ(record["arg0"], (kf::core::folderPath(kf::core::Folder::InstallPrograms) / "Links" / "kfStubAgent").string());
    EXPECT_EQ(jobFile.parent_path(), kf::core::folderPath(kf::core::Folder::Temp));
    EXPECT_TRUE(jobFile.filename().string().starts_with("kfSP_")) << jobFile;
    EXPECT_EQ(jobFile.extension(), ".tmp");
    EXPECT_EQ(record["bytes"], hex(profileKey + "\n" + first + "\n" + second + "\n"));
    EXPECT_EQ(record["mode"], "600");
    EXPECT_EQ(record["folderMode"], "700");
    EXPECT_EQ(record["uid"], std::to_string(::getuid()));
    EXPECT_EQ(record["owner"], std::to_string(::getuid()));
    // The record gives only the outcome of the comparison. The records folder lies below root, so
    // a password written there would be found by the search that follows.
    EXPECT_EQ(record["password"], "matched");

    // Exported below root so that the search reads the user's registry as one more file.
    const fs::path exported = root.path() / "user.reg";
    ASSERT_EQ(kf::testing::runProgram({KF_REG, "export", "HKCU\\Software", exported.string()}), 0);
    ASSERT_TRUE(fs::exists(exported));
    int scanned = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root.path())) {
        if (!entry.is_regular_file()) continue;
        ++scanned;
        const std::string bytes = kf::core::readFile(entry.path());
        EXPECT_EQ(bytes.find(kPassword), std::string::npos) << entry.path() << " holds the password";
        // A text stored with two bytes per character would escape the search of the raw bytes, so
        // the decoded text is searched as well.
        EXPECT_EQ(kf::core::decodeTextFile(bytes).find(kPassword), std::string::npos) << entry.path() << " holds the password";
    }
    // The record, the two documents and the export already make four files; a walk that missed
    // them must not pass for a successful search.
    EXPECT_GT(scanned, 3);

    // The key of a destination signature, from the real broker's container.
    const std::string engine = CLSID_LinkBroker.toString(), link = SampleUploadTraits::clsid.toString();
    std::string key = "untouched";
    ASSERT_EQ(kf::links::LinkUtil::ClsidToRegistryKey(engine + link + "{Sample Upload}", key, "\\Sample Upload"), S_OK);
    // A class id in text form is 38 characters with its braces, and substr(1, 36) takes what lies
    // between them. The broker's id comes before the link's.
    EXPECT_EQ(key, "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0\\Sample Upload\\" + engine.substr(1, 36) + "\\" + link.substr(1, 36));
    // The first signature starts with something that is no class id, the second with a well-formed
    // id that is not the broker's. Both must fail and leave the caller's string as it was.
    for (const std::string& bad : {std::string("{not a class id}") + link + "{x}", GUID::create().toString() + link + "{x}"}) {
        SCOPED_TRACE(bad);
        key = "untouched";
        EXPECT_EQ(kf::links::LinkUtil::ClsidToRegistryKey(bad, key, "\\Sample Upload"), E_UNEXPECTED);
        EXPECT_EQ(key, "untouched");
    }
    broker.reset();
    ::unsetenv("KF_STUB_RECORDS");
    ::unsetenv("KF_STUB_PASSWORD");
}

} // namespace
