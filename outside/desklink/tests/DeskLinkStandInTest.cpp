// The DeskLink stand-in as its callers meet it: started by activation on the test's own bus, each
// operation with its answers and errors, refused folders and names, no overwrite, folders handed back
// through the caller, scripted faults and the loading event.
#include "interfaces/RarevEzovAutomation.h"
#include "outside/desklink/testing/DeskLinkScript.h"
#include "outside/desklink/tests/DeskLinkBus.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using kf::testing::DeskLinkScript;

namespace {

class DeskLinkStandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip leaves SetUp at once, so nothing is registered or started on a bus that is not
        // the tests' own. The test body does not run then, but TearDown does.
        if (!kf::testing::onDeskLinkBus()) GTEST_SKIP() << "needs the desklink_bus fixture (run through ctest)";
        documents = kf::core::ensureFolder(kf::core::Folder::Documents);
        // Registration comes before CoCreateInstance, because activation finds the program to
        // start through the registered class.
        ASSERT_EQ(kf::testing::registerDeskLinkStandIn(), 0);
        kf::desklink::registerRarevEzovRemoting();
        ASSERT_EQ(CoCreateInstance(CLSID_RarevEzovApplication, nullptr, CLSCTX_LOCAL_SERVER, IRarevEzovApplication::iid,
                                   application.putVoid()),
                  S_OK);
        ASSERT_EQ(application->get_FolderService(service.put()), S_OK);
    }
    void TearDown() override
    {
        service.reset();
        application.reset();
    }
    // EXPECT is used because an ASSERT macro returns void and cannot stand in a function with a
    // result. A failed lookup is therefore reported with its path, and the test goes on.
    ComPtr<IRarevEzovFolder> folder(const std::string& path)
    {
        ComPtr<IRarevEzovFolder> found;
        EXPECT_EQ(service->FolderFromPath(path, found.put()), S_OK) << path;
        return found;
    }
    static std::string pathOf(IRarevEzovFolder* folder)
    {
        BSTR path;
        EXPECT_EQ(folder->get_Path(&path), S_OK);
        return path;
    }

    // The order of these members counts: they are destroyed in reverse, so the interface pointers
    // go first, then endStandIn, which reads the journal to find the pids, and root last.
    kf::testing::TempRoot root;
    kf::testing::EndDeskLinkStandInsOnExit endStandIn;
    fs::path documents;
    ComPtr<IRarevEzovApplication> application;
    ComPtr<IRarevEzovFolderService> service;
};

// Follows the registration from ProgID to class id to program path, then the version key and the
// desktop entry. After that it adds a foreign key and unregisters, to see that the removal stops
// there.
TEST_F(DeskLinkStandIn, RegistrationIsWhatDetectionReadsAndUnregisteringRemovesExactlyThat)
{
    // The class id is read as text and not just compared, since the same text builds the CLSID key
    // paths below.
    const auto classText = kf::registry::Key::open(HKEY_CLASSES_ROOT, "DeskLink.Application\\CLSID").readString("");
    ASSERT_TRUE(classText);
    EXPECT_EQ(GUID::parse(*classText), CLSID_RarevEzovApplication);
    EXPECT_EQ(kf::registry::Key::open(HKEY_CLASSES_ROOT, "DeskLink.Application.1\\CLSID").readString(""), classText);
    EXPECT_EQ(kf::registry::Key::open(HKEY_CLASSES_ROOT, "CLSID\\" + *classText + "\\LocalServer32").readString(""),
              kf::testing::deskLinkStandInProgram());
    const auto version = kf::registry::Key::open(HKEY_LOCAL_MACHINE, "SOFTWARE\\RuriDidi\\DeskLink\\Version");
    EXPECT_EQ(version.readDword("DeskLinkVersion"), 30u);
    EXPECT_EQ(version.readString("Version"), "9.0");
    const fs::path entry = root.path() / "home/.local/share/applications/rurididi-desklink.desktop";
    ASSERT_TRUE(fs::exists(entry));
    EXPECT_NE(kf::core::readFile(entry).find("Exec=\"" + kf::testing::deskLinkStandInProgram() + "\""), std::string::npos);

    // Something of our own beside DeskLink's keys stays.
    kf::registry::Key::create(HKEY_LOCAL_MACHINE, "SOFTWARE\\RuriDidi\\Other").writeDword("Mine", 1);
    ASSERT_EQ(kf::testing::registerDeskLinkStandIn(false), 0);
    EXPECT_FALSE(kf::registry::Key::tryOpen(HKEY_CLASSES_ROOT, "DeskLink.Application"));
    EXPECT_FALSE(kf::registry::Key::tryOpen(HKEY_CLASSES_ROOT, "DeskLink.Application.1"));
    EXPECT_FALSE(kf::registry::Key::tryOpen(HKEY_CLASSES_ROOT, "CLSID\\" + *classText));
    // unregisterExtras deletes the DeskLink key because nothing is left in it once Version is
    // gone. Its parent RuriDidi still has the subkey Other and so has to stay.
    EXPECT_FALSE(kf::registry::Key::tryOpen(HKEY_LOCAL_MACHINE, "SOFTWARE\\RuriDidi\\DeskLink"));
    EXPECT_TRUE(kf::registry::Key::tryOpen(HKEY_LOCAL_MACHINE, "SOFTWARE\\RuriDidi\\Other"));
    EXPECT_FALSE(fs::exists(entry));
}

TEST_F(DeskLinkStandIn, FolderOperationsAnswerAsDeskLinkDoes)
{
    fs::create_directories(documents / "Existing");
    kf::testing::writeTestFile(documents / "taken.pdf", "old");
    // "Refused" is made on disk and "Refused2" is not. E_ACCESSDENIED for the lookup thus cannot
    // be confused with a path not found, nor the one for the creation with a folder that already
    // exists.
    DeskLinkScript::set("RefusedFolders", (documents / "Refused").string() + "|" + (documents / "Refused2").string());
    DeskLinkScript::set("RefusedNames", "refused.pdf");
    fs::create_directories(documents / "Refused");

    struct Lookup { const char* why; std::string path; HRESULT expected; };
    const Lookup lookups[] = {
        {"an existing folder", (documents / "Existing").string(), S_OK},
        {"a relative path", "Existing", E_INVALIDARG},
        {"the empty path", "", E_INVALIDARG},
        {"a missing folder", (documents / "Missing").string(), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        {"a file is no folder", (documents / "taken.pdf").string(), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        {"a refused folder", (documents / "Refused").string(), E_ACCESSDENIED},
    };
    for (const auto& row : lookups) {
        SCOPED_TRACE(row.why);
        ComPtr<IRarevEzovFolder> found;
        EXPECT_EQ(service->FolderFromPath(row.path, found.put()), row.expected);
        // A failing call must also leave the caller's pointer null; found is new for each row, so
        // no earlier result can hide a mistake.
        EXPECT_EQ(found != nullptr, row.expected == S_OK);
    }
    EXPECT_EQ(pathOf(folder((documents / "Existing").string()).get()), (documents / "Existing").string() + "/") << "every Path ends with /";

    ComPtr<IRarevEzovFolder> location;
    ASSERT_EQ(service->get_LocationFolder(location.put()), S_OK);
    EXPECT_EQ(pathOf(location.get()), documents.string() + "/");
    // LocationPath has no closing "/", unlike Path of the same folder just above.
    BSTR locationPath;
    ASSERT_EQ(location->get_LocationPath(&locationPath), S_OK);
    EXPECT_EQ(locationPath, documents.string());

    // The value CreateSubfolder demands is asked of the folder and not assumed; adding 1 to it in
    // the table gives a value that must be refused.
    LONG creationValue = 0;
    ASSERT_EQ(location->get_CreationValue(&creationValue), S_OK);
    struct Create { const char* why; std::string name; LONG value; HRESULT expected; };
    const Create creates[] = {
        {"a new folder", "Made", creationValue, S_OK},
        {"it exists now", "Made", creationValue, HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)},
        {"without the creation value", "Other", creationValue + 1, E_INVALIDARG},
        {"two names", "a/b", creationValue, E_INVALIDARG},
        {"out of the folder", "..", creationValue, E_INVALIDARG},
        {"a refused folder", "Refused2", creationValue, E_ACCESSDENIED},
    };
    // The rows depend on their order: the second "Made" meets ERROR_ALREADY_EXISTS because the
    // first row created it.
    for (const auto& row : creates) {
        SCOPED_TRACE(row.why);
        ComPtr<IRarevEzovFolder> made;
        EXPECT_EQ(location->CreateSubfolder(row.name, row.value, made.put()), row.expected);
        if (row.expected == S_OK) {
            EXPECT_EQ(pathOf(made.get()), documents.string() + "/" + row.name + "/");
        }
    }
    EXPECT_TRUE(fs::is_directory(documents / "Made"));
    // A refused creation must leave nothing on disk, which its error code alone would not show.
    EXPECT_FALSE(fs::exists(documents / "Other"));
    EXPECT_FALSE(fs::exists(documents / "Refused2"));

    struct Name { const char* why; std::string name; BOOL available; };
    const Name names[] = {
        {"a free name", "free.pdf", 1},
        {"an existing file", "taken.pdf", 0},
        {"an existing folder", "Existing", 0},
        {"a refused name", "refused.pdf", 0},
        {"a name that leaves the folder", "../free.pdf", 0},
    };
    for (const auto& row : names) {
        SCOPED_TRACE(row.why);
        // 7 is neither of the two expected answers, so a call that returns S_OK without writing
        // its result fails the comparison. A refused name is no error: the call gives S_OK and the
        // answer 0.
        BOOL available = 7;
        EXPECT_EQ(location->NameAvailable(row.name, &available), S_OK);
        EXPECT_EQ(available, row.available);
    }
    DeskLinkScript::set("RefusedNames", "*");
    BOOL available = 7;
    EXPECT_EQ(location->NameAvailable("free.pdf", &available), S_OK);
    EXPECT_EQ(available, 0) << "\"*\" refuses every name";

    // The start text proves that the call really writes an empty string.
    BSTR current = "unset";
    ASSERT_EQ(service->get_CurrentFolder(&current), S_OK);
    EXPECT_EQ(current, "") << "no folder is selected at first";
    // The parent goes in with its closing "/" and the name apart; CurrentFolder gives them back
    // joined, without a "/" at the end.
    ASSERT_EQ(service->SetCurrentFolder(documents.string() + "/", "Existing"), S_OK);
    ASSERT_EQ(service->get_CurrentFolder(&current), S_OK);
    EXPECT_EQ(current, documents.string() + "/Existing");
    EXPECT_EQ(service->SetCurrentFolder(documents.string() + "/", "Missing"), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));

    const fs::path moved = root.path() / "elsewhere";
    fs::create_directories(moved);
    ASSERT_EQ(service->SetFolderLocation(location.get(), moved.string()), S_OK);
    // The location is fetched anew, since the question is what the service answers after the move
    // and not what the older folder object says.
    ComPtr<IRarevEzovFolder> newLocation;
    ASSERT_EQ(service->get_LocationFolder(newLocation.put()), S_OK);
    EXPECT_EQ(pathOf(newLocation.get()), moved.string() + "/");
}

TEST_F(DeskLinkStandIn, ImportCopiesIntoTheRelayedFolderAndNeverOverwrites)
{
    const fs::path target = documents / "Target";
    fs::create_directories(target);
    kf::testing::writeTestFile(root.path() / "work/page.pdf", "page bytes");
    kf::testing::writeTestFile(target / "taken.pdf", "older item");
    BSTR answer;
    // Import needs put_ImportFolder first. This early call fails, yet it is journalled and counts
    // as the first of the five imports checked at the end.
    EXPECT_EQ(application->Import((root.path() / "work/page.pdf").string(), "early.pdf", 1, 1, 1, &answer), E_UNEXPECTED)
        << "no import folder yet";

    // The folder goes back to the stand-in through this process: it must ask it for its path.
    ASSERT_EQ(application->put_ImportFolder(folder(target.string()).get()), S_OK);
    // folder() calls just FolderFromPath, which calls("Path") does not match, so the single line
    // stems from put_ImportFolder.
    EXPECT_EQ(DeskLinkScript::calls("Path").size(), 1u) << "the stand-in asked the relayed folder for its Path";
    // The refused null must not clear the folder set before: the next Import still lands in
    // Target.
    EXPECT_EQ(application->put_ImportFolder(nullptr), E_POINTER);

    ASSERT_EQ(application->Import((root.path() / "work/page.pdf").string(), "new.pdf", 1, 1, 1, &answer), S_OK);
    EXPECT_EQ(answer, (target / "new.pdf").string());
    EXPECT_EQ(kf::core::readFile(target / "new.pdf"), "page bytes");
    EXPECT_EQ(kf::core::readFile(root.path() / "work/page.pdf"), "page bytes") << "the source is only read";

    struct Refusal { const char* why; std::string source; std::string item; HRESULT expected; };
    const Refusal refusals[] = {
        {"an existing item", (root.path() / "work/page.pdf").string(), "taken.pdf", HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)},
        {"a missing source", (root.path() / "work/none.pdf").string(), "none.pdf", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {"an item name that leaves the folder", (root.path() / "work/page.pdf").string(), "../out.pdf", E_INVALIDARG},
    };
    for (const auto& row : refusals) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(application->Import(row.source, row.item, 1, 0, 1, &answer), row.expected);
    }
    EXPECT_EQ(kf::core::readFile(target / "taken.pdf"), "older item");
    EXPECT_FALSE(fs::exists(target / "none.pdf"));
    EXPECT_FALSE(fs::exists(documents / "out.pdf"));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(target)) ++files;
    // The two are taken.pdf, written by the test, and new.pdf, imported above; a temporary file
    // left by a refused import would make it three.
    EXPECT_EQ(files, 2u) << "nothing half-written is left beside the items";

    const auto imports = DeskLinkScript::calls("Import");
    // One early call, one success and three refusals make five. Index 1 is therefore the import of
    // new.pdf, whose S_OK appears as 0x00000000.
    ASSERT_EQ(imports.size(), 5u);
    EXPECT_EQ(imports[1], "Import(\"" + (root.path() / "work/page.pdf").string() + "\", \"new.pdf\", \"1\", \"1\", \"1\") = 0x00000000");
    EXPECT_EQ(application->FinishImports(1, 1), S_OK);
}

TEST_F(DeskLinkStandIn, ScriptedFaultsAndTheLoadingEvent)
{
    // main makes the event before it offers its class, so it must exist once SetUp has its
    // application object.
    HANDLE loaded = OpenEvent(EVENT_ALL_ACCESS, FALSE, "RarevEzovDoneLoadingEvent");
    ASSERT_NE(loaded, 0u) << "the stand-in made its loading event";
    // The wait is needed even with the default setting, because main sets the event after offering
    // the class and a client may get here first. The event is manual-reset, so a late waiter still
    // sees it.
    EXPECT_EQ(WaitForSingleObject(loaded, 5000), WAIT_OBJECT_0) << "loaded at once by default";
    CloseHandle(loaded);

    // Calls are counted per operation from the start of the process. The key "AfterLoading.2" thus
    // leaves the first and third calls alone, and 0x80070005 reaches the caller as E_ACCESSDENIED.
    DeskLinkScript::fault("AfterLoading", 2, "0x80070005");
    EXPECT_EQ(application->AfterLoading(), S_OK);
    EXPECT_EQ(application->AfterLoading(), E_ACCESSDENIED) << "the second call meets the fault";
    EXPECT_EQ(application->AfterLoading(), S_OK);

    DeskLinkScript::fault("FinishImports", 1, "crash-before");
    EXPECT_EQ(application->FinishImports(1, 1), RPC_E_DISCONNECTED);
    const auto calls = DeskLinkScript::calls("FinishImports");
    // The line is in the journal although the process crashed, and a single line shows that the
    // call was not repeated.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "FinishImports(\"1\", \"1\") = crash");

    // A new stand-in that is told never to signal: the event exists and stays unset.
    service.reset();
    application.reset();
    // This also waits until the bus name is free, so that the activation below starts a new
    // process.
    kf::testing::endDeskLinkStandIns();
    // Loading has to be set before the activation: main reads it once at its start, unlike the
    // faults, which are looked up at each call.
    DeskLinkScript::set("Loading", "never");
    ASSERT_EQ(CoCreateInstance(CLSID_RarevEzovApplication, nullptr, CLSCTX_LOCAL_SERVER, IRarevEzovApplication::iid,
                               application.putVoid()),
              S_OK);
    loaded = OpenEvent(EVENT_ALL_ACCESS, FALSE, "RarevEzovDoneLoadingEvent");
    ASSERT_NE(loaded, 0u);
    // A timeout is the success here; 200 ms keeps the test short, as the full wait is spent on
    // each run.
    EXPECT_EQ(WaitForSingleObject(loaded, 200), WAIT_TIMEOUT);
    CloseHandle(loaded);
}

} // namespace
