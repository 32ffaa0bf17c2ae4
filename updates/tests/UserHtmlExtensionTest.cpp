#include "updates/UserHtmlExtension.h"

#include "platform/core/StringTable.h"
#include "platform/registry/Registry.h"
#include "platform/core/SpecialFolders.h"
#include "platform/shell/Launch.h"
#include "settings/ProductKey.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <pwd.h>
#include <unistd.h>

using namespace kf::updates;
using kf::registry::Key;
namespace fs = std::filesystem;

namespace {

// A device table of one row, standing in for the device service.
class OneScanner : public kf::com::ComObject<OneScanner, IHardwareStatus> {
public:
    // The blanks and the "#" are there for the address test: the blanks are dropped and "#" is
    // encoded, which gives "FastScan3000%232".
    std::string shortName = "Fast Scan 3000 #2";
    // Bit 0 decides whether the model goes into the address: with 1 it is sent, with 2 the hw
    // value stays empty.
    LONG flags = 1;
    HRESULT Count(LONG* count) override { return *count = 1, S_OK; }
    // Fills in the short name and the flags alone and leaves the other outputs as they were. The
    // short name may be null, but rowFlags is written without a check and must point to a value.
    HRESULT RetrieveHardwareInfo(LONG index, BSTR*, BSTR*, BSTR*, BSTR* shortname, LONG*, LONG* rowFlags) override
    {
        if (index != 0) return E_FAIL;
        if (shortname) *shortname = shortName;
        *rowFlags = flags;
        return S_OK;
    }
    // This call and the ones below are not needed for the address, so they just report that they
    // are not implemented.
    HRESULT NegotiateLock(const BSTR&, const BSTR&, DWORD, HWLOCKSTATUS*) override { return E_NOTIMPL; }
    HRESULT LockLocalHardware(const BSTR&, const BSTR&, HWLOCKSTATUS*) override { return E_NOTIMPL; }
    HRESULT ReleaseLocalHardware(const BSTR&, HWLOCKSTATUS*) override { return E_NOTIMPL; }
    HRESULT GetInteractiveUserSID(BSTR*) override { return E_NOTIMPL; }
    HRESULT RestartWIAAsync() override { return E_NOTIMPL; }
};

// A page text element that keeps what it was set to.
class TextElement : public kf::com::ComObject<TextElement, IHTMLInputTextElement> {
public:
    // A text the extension does not write, so a test can tell "never set" from "set to empty".
    std::string value = "untouched";
    HRESULT put_value(const BSTR& text) override { return value = text, S_OK; }
    HRESULT get_value(BSTR* text) override { return *text = value, S_OK; }
};

// The current user's settings, where Override lies; the installed ListUrl is in the same path
// under the machine's key.
Key updatesKey() { return Key::create(HKEY_CURRENT_USER, kf::settings::productPath("OnLineUpdates")); }

class UserHtmlExtensionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes before the extension is made, because texts such as "Starting Download ..." are
        // taken from the string table of this module.
        kf::core::StringTable::setThisModuleName("Updates");
        extension = CUserHtmlExtension::make();
    }
    ComPtr<CUserHtmlExtension> extension;
};

} // namespace

TEST_F(UserHtmlExtensionTest, UpdateUrlCarriesTheEncodedRegistrationAndTheScannerModel)
{
    struct Case { const char* why; std::string override; std::string regId; bool service; LONG flags; std::string expected; };
    const std::string builtIn = "https://updates.example/keyfold4/updates.txt";
    // The registration is percent-encoded: "a&b c" becomes "a%26b%20c", so its "&" cannot start a
    // new parameter. Without a device service the model is "KF4"; with a service whose flag bit 0
    // is clear it is empty.
    const Case cases[] = {
        {"override, flags bit 0", "https://u.example/list.txt", "a&b c", true, 1,
         "https://u.example/list.txt?regid=a%26b%20c&email=me%40x.org&hw=FastScan3000%232"},
        {"bit 0 clear: no model", "https://u.example/list.txt", "r1", true, 2, "https://u.example/list.txt?regid=r1&email=me%40x.org&hw="},
        {"built-in address", "", "r1", true, 1, builtIn + "?regid=r1&email=me%40x.org&hw=FastScan3000%232"},
        {"no device service: the default model, whole", "", "r1", false, 1, builtIn + "?regid=r1&email=me%40x.org&hw=KF4"},
        {"an http override gives no address", "http://u.example/list.txt", "r1", true, 1, ""},
        {"no installed address", "", "r1", true, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The package installs the list's address in the machine's settings.
        auto machine = Key::create(HKEY_LOCAL_MACHINE, kf::settings::productPath("OnLineUpdates"));
        // Only the last row runs without an installed address. The row with the http override
        // keeps it, which shows that a refused override gives an empty address and does not fall
        // back on the installed one.
        if (c.expected.empty() && c.override.empty()) machine.deleteValue("ListUrl");
        else machine.writeString("ListUrl", builtIn);
        // A new object for each row, so that the scanner of one row is not still set in the row
        // that has none.
        auto ext = CUserHtmlExtension::make();
        // An empty Override counts as none, so the rows with the built-in address need no deletion
        // here.
        updatesKey().writeString("Override", c.override);
        ext->UpdateRegInfo(c.regId, "me@x.org");
        auto scanner = OneScanner::make();
        scanner->flags = c.flags;
        if (c.service) ext->setHardwareStatus(scanner.get());
        BSTR url;
        // The call succeeds even when there is no address; the empty string is the only sign of
        // it.
        ASSERT_EQ(ext->GetUpdateURL(&url), S_OK);
        EXPECT_EQ(url, c.expected);
    }
}

TEST_F(UserHtmlExtensionTest, StoredParametersFallBackOnTheMachineOwner)
{
    extension->StoreParam("Color", "blue");
    Key owner = Key::create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    Key older = Key::create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion");
    struct Case { const char* why; std::string owner; std::string param; std::string expected; };
    // The owner's name is split at its first blank: "Ann Lee" gives "Ann" and "Lee". A name
    // without a blank is all first name, and one that begins with a blank has no last name. The
    // names of the parameters are matched without regard to case.
    const Case cases[] = {
        {"a stored value", "Ann Lee", "Color", "blue"},
        {"firstname in lower case", "Ann Lee", "firstname", "Ann"},
        {"LASTNAME", "Ann Lee", "LASTNAME", "Lee"},
        {"one word: first name", "Ann", "FIRSTNAME", "Ann"},
        {"one word: no last name", "Ann", "LASTNAME", ""},
        {"leading blank: no last name", " Ann", "LASTNAME", ""},
        {"company from the older key", "Ann Lee", "Company", "Lee & Co"},
        {"unknown and not stored", "Ann Lee", "Nothing", ""},
    };
    older.writeString("RegisteredOrganization", "Lee & Co");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        owner.writeString("RegisteredOwner", c.owner);
        // Starts with a text so that the rows expecting an empty value prove that the output was
        // really overwritten.
        BSTR value = "stale";
        ASSERT_EQ(extension->GetStoredParam(c.param, &value), S_OK);
        EXPECT_EQ(value, c.expected);
    }
    // Without an owner in the machine store, the account's full name stands in.
    owner.deleteValue("RegisteredOwner");
    const passwd* account = ::getpwuid(::getuid());
    // The account entry's comment field holds the full name up to the first comma; room and
    // telephone may follow. An account without an entry gives an empty name.
    std::string full = account && account->pw_gecos ? account->pw_gecos : "";
    full = full.substr(0, full.find(','));
    BSTR first;
    extension->GetStoredParam("FIRSTNAME", &first);
    // Repeats the splitting rule: "Ann Lee" gives "Ann", while a name without a blank, or with one
    // at its start, is taken whole.
    EXPECT_EQ(first, full.substr(0, full.find(' ') == 0 ? std::string::npos : full.find(' ')));
}

TEST_F(UserHtmlExtensionTest, DownloadAcceptsOnlyType4AddressesOfTheVerifiedList)
{
    struct Case { const char* why; LONG type; std::string url; LONG expected; };
    // No list was fetched, so no address is known here. That types 2 and 7 still get answers of
    // their own shows that the type is judged before the address.
    const Case cases[] = {
        {"types 1 to 3 are not offered", 2, "https://h/a.deb", KFINSTALL_NOTIMPL},
        {"type 7", 7, "https://h/a.deb", KFINSTALL_WRONGPARM},
        {"no list yet: not started", 4, "https://h/a.deb", KFINSTALL_NOTFOUND},
        {"an http address", 4, "http://h/a.deb", KFINSTALL_NOTFOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        LONG status = 0;
        ASSERT_EQ(extension->DownloadandInstall(c.type, c.url, &status), S_OK);
        EXPECT_EQ(status, c.expected);
        EXPECT_FALSE(extension->isDownloading());
    }
}

TEST_F(UserHtmlExtensionTest, DisconnectWritesTheAbortTextsOnlyWhenAsked)
{
    struct Case { const char* why; LONG abort; std::string status; std::string percent; };
    // The argument decides about the texts: 0 leaves both as they are, while 1 and the failure
    // bits each put their own status text and clear the percentage.
    const Case cases[] = {
        {"unload: texts stay", 0, "Starting Download ...", "0 %"},
        {"cancel", 1, "Aborting update ...", ""},
        {"failure bits", 0x70000000, "Unable to complete download ...", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto status = TextElement::make();
        auto percent = TextElement::make();
        // Connecting already writes the first texts, so the row that expects them unchanged
        // compares with what this call wrote.
        extension->ConnectUpdater(status.get(), percent.get());
        ASSERT_EQ(status->value, "Starting Download ...") << "fixture: the status string 1005";
        extension->DisConnectUpdater(c.abort);
        EXPECT_EQ(status->value, c.status);
        EXPECT_EQ(percent->value, c.percent);
        // Disconnected: a second abort touches nothing.
        status->value = "after";
        // Asks for the abort texts again, which would replace "after" if the extension still held
        // the elements.
        extension->DisConnectUpdater(1);
        EXPECT_EQ(status->value, "after");
    }
}

TEST_F(UserHtmlExtensionTest, VersionAndCommonFolder)
{
    BSTR version, folder;
    extension->GetKFVersion(&version);
    EXPECT_FALSE(version.empty());
    extension->GetCommonFolder(&folder);
    EXPECT_TRUE(folder.ends_with("/lib"));
}

TEST_F(UserHtmlExtensionTest, StartsOnlyWebAddressesAndProgramsOfTheInstallation)
{
    std::vector<std::vector<std::string>> launched;
    // The recorder refers to the local vector above, so it must be taken out again before the test
    // ends.
    kf::shell::setLaunchRecorder([&](const std::vector<std::string>& argv) { launched.push_back(argv); });
    const fs::path programs = kf::core::folderPath(kf::core::Folder::InstallPrograms);
    const fs::path link = fs::temp_directory_path() / ("kf-updater-link-" + std::to_string(::getpid()));
    // A link left by an earlier run with the same process id would make create_symlink fail.
    fs::remove(link);
    fs::create_symlink(programs / "kfreg", link);
    ASSERT_TRUE(fs::is_regular_file(programs / "kfreg")) << "fixture: a staged program";
    struct Case { const char* why; bool browser; std::string target; bool started; };
    // Web addresses must begin with http or https, which also keeps out "--help", a text the
    // browser could take for an option. Programs are judged by their real path: the link lies in
    // the temporary folder but leads to kfreg and is started, while /bin/sh is not.
    const Case cases[] = {
        {"https address", true, "https://keyfold.invalid/news", true},
        {"http address", true, "http://keyfold.invalid/news", true},
        {"a local file", true, "file:///etc/passwd", false},
        {"an option", true, "--help", false},
        {"a program of the installation", false, (programs / "kfreg").string(), true},
        {"a link into the installation counts by its real path", false, link.string(), true},
        {"a program elsewhere", false, "/bin/sh", false},
        {"not executable", false, (programs / "plugin-modules.list").string(), false},
        {"missing", false, (programs / "no-such-updater").string(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Emptied for each row, so the count below is that of a single call.
        launched.clear();
        if (c.browser) extension->OpenFullBrowser(c.target);
        else extension->LaunchTrevalonUpdate(c.target);
        EXPECT_EQ(launched.size(), c.started ? 1u : 0u);
    }
    kf::shell::setLaunchRecorder({});
    fs::remove(link);
}
