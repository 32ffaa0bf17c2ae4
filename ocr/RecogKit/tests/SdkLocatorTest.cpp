// The SDK locators of RecogKit16 and RecogKit15 as the bridge and the configuration pages use them:
// registered with kfregsvr under the test's KEYFOLD_ROOT and created through the class table.
#include "interfaces/IOPSDK_Manager.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/ComPtr.h"
#include "platform/com/testing/LeakCheck.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/testing/ImageTesting.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;


// One row per SDK version; both interfaces have the same slots, so the tests call through the 16 one.
struct Flavour {
    // Given to SCOPED_TRACE, so a failure inside a loop over the rows names the SDK it came from.
    const char* why;
    const char* module;
    CLSID clsid;
    const char* progId;
    const char* independentProgId;
    // Subfolder of the installation folder in which the locator looks for this SDK's two
    // libraries.
    const char* folderName;
    GUID appId;
    const char* appName;
};
// The order matters: tests that need only one row take kFlavours[0] and pair it with
// kOP16SdkFolderName, so the 16 row has to stay first.
const Flavour kFlavours[] = {
    {"OmniPage 16 SDK", KF_RECOGKIT16, CLSID_OP16SDK_Manager, kOP16SDK_ManagerProgId, kOP16SDK_ManagerIndependentProgId, kOP16SdkFolderName, APPID_RecogKit16, "RecogKit16"},
    {"OmniPage 15 SDK", KF_RECOGKIT15, CLSID_OP15SDK_Manager, kOP15SDK_ManagerProgId, kOP15SDK_ManagerIndependentProgId, kOP15SdkFolderName, APPID_RecogKit15, "RecogKit15"},
};

// Tells whether this process has the file mapped at this moment. The kernel builds the map list
// anew at each opening, so a library loaded or freed between two calls changes the answer.
bool isMapped(const fs::path& file)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(file.string()) != std::string::npos) return true;
    return false;
}

// Puts the probe library into the folder under the wanted name, creating missing parent folders.
// Both SDK libraries are copies of one probe, so only the path distinguishes them.
void placeLibrary(const fs::path& folder, const char* name)
{
    fs::create_directories(folder);
    fs::copy_file(KF_SDK_PROBE, folder / name, fs::copy_options::overwrite_existing);
}

void registerModule(const char* module)
{
    // The tool runs as its own process, so its output is attached to the failure message.
    // ASSERT_EQ leaves only this helper; the calling test runs on with the failure recorded.
    const auto result = kf::image::testing::runTool({KF_REGSVR, module});
    ASSERT_EQ(result.exitCode, 0) << result.output;
}

// Registers both locators but no folder store. A test that wants the store to answer registers
// KF_FOLDER_STORE itself, and the moment at which it does so is part of what is tested.
class SdkLocator : public kf::com::testing::LeakCheckedTest {
protected:
    void SetUp() override
    {
        for (const auto& f : kFlavours) registerModule(f.module);
        // Only the path is fixed here; the folder comes into being when placeLibrary first needs
        // it.
        m_install = m_root.path() / "install";
        ::setenv("KF_TEST_INSTALL_FOLDER", m_install.c_str(), 1);
        ::setenv("KF_TEST_STORE_LOG", (m_root.path() / "store.log").c_str(), 1);
    }
    // The environment belongs to the whole process, so values left behind would point later tests
    // at this test's folders.
    void TearDown() override
    {
        ::unsetenv("KF_TEST_INSTALL_FOLDER");
        ::unsetenv("KF_TEST_STORE_LOG");
    }

    // Makes a new locator at each call, which matters because a locator keeps the folder its first
    // lookup settled on. A failed creation is recorded but does not stop the test.
    static ComPtr<IOP16SDK_Manager> create(const Flavour& f)
    {
        ComPtr<IOP16SDK_Manager> locator;
        // The 15 interface has the 16 one's slots; asking for IUnknown and using the slots is what the
        // bridge's shared source does.
        const IID& iid = f.clsid == CLSID_OP16SDK_Manager ? IOP16SDK_Manager::iid : IOP15SDK_Manager::iid;
        EXPECT_EQ(CoCreateInstance(f.clsid, nullptr, CLSCTX_ALL, iid, locator.putVoid()), S_OK);
        return locator;
    }
    int storeQuestions() const
    {
        // A log that does not exist yet gives no lines, so the count is 0 before the store has
        // been asked.
        std::ifstream log(m_root.path() / "store.log");
        int lines = 0;
        for (std::string line; std::getline(log, line);) ++lines;
        return lines;
    }

    kf::testing::TempRoot m_root;
    fs::path m_install;
};

TEST_F(SdkLocator, RegistersItsProgIdsAndRefusesAggregation)
{
    using kf::registry::Key;
    for (const auto& f : kFlavours) {
        SCOPED_TRACE(f.why);
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(f.progId, &clsid), S_OK);
        EXPECT_EQ(clsid, f.clsid);
        // clsid still holds the right value from the lookup before, so it is the S_OK that shows
        // the second ProgID resolving too.
        EXPECT_EQ(CLSIDFromProgID(f.independentProgId, &clsid), S_OK);
        EXPECT_EQ(clsid, f.clsid);
        const auto classKey = Key::tryOpen(HKEY_CLASSES_ROOT, "CLSID\\" + f.clsid.toString());
        ASSERT_TRUE(classKey);
        EXPECT_TRUE(Key::tryOpen(classKey->handle(), "Programmable"));
        EXPECT_EQ(classKey->readString("AppID"), f.appId.toString());
        const auto appKey = Key::tryOpen(HKEY_CLASSES_ROOT, "AppID\\" + f.appId.toString());
        ASSERT_TRUE(appKey);
        EXPECT_EQ(appKey->readString(""), f.appName);

        // Aggregation needs a live outer object, and COM lets an aggregated object be asked for
        // IUnknown only. With both in order, the refusal can come only from the aggregation
        // itself.
        ComPtr<IUnknown> outer;
        ASSERT_EQ(CoCreateInstance(f.clsid, nullptr, CLSCTX_ALL, IUnknown::iid, outer.putVoid()), S_OK);
        // A non-null start value shows that the refused call clears the pointer.
        void* inner = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(f.clsid, outer.get(), CLSCTX_ALL, IUnknown::iid, &inner), CLASS_E_NOAGGREGATION);
        EXPECT_EQ(inner, nullptr);
    }
}

TEST_F(SdkLocator, FindsTheLibrariesInTheStoresInstallFolder)
{
    // The store has to be registered before a locator does its first lookup, since the answer of
    // that lookup is kept.
    registerModule(KF_FOLDER_STORE);
    for (const auto& f : kFlavours) {
        SCOPED_TRACE(f.why);
        const fs::path sdk = m_install / f.folderName;
        placeLibrary(sdk, kKernelApiFileName);
        placeLibrary(sdk, kRecApiPlusFileName);
        auto locator = create(f);
        ASSERT_TRUE(locator);
        LONG installed = -1;
        EXPECT_EQ(locator->IsSDKInstalled(&installed), S_OK);
        EXPECT_EQ(installed, 1);
        // IsSDKInstalled is the only call made on the locator, so these mappings show that it
        // loads the libraries to find its answer.
        EXPECT_TRUE(isMapped(sdk / kKernelApiFileName));
        EXPECT_TRUE(isMapped(sdk / kRecApiPlusFileName));
    }
    // Two rows with one locator each make 2, although each locator looked for two libraries.
    EXPECT_EQ(storeQuestions(), 2) << "one question per locator object";
}

TEST_F(SdkLocator, WithoutAStoreUsesTheInstallationDataFolderAndAsksNoMore)
{
    for (const auto& f : kFlavours) {
        SCOPED_TRACE(f.why);
        // Nothing answers for the store: the first lookup settles on the default folder.
        const auto locator = create(f);
        HMODULE library = reinterpret_cast<HMODULE>(1);
        EXPECT_EQ(locator->GetRecAPIPlus(&library), S_OK);
        // A null library passes as well, since the default folder need not hold an SDK; one that
        // was loaded must come from that folder.
        if (library) {
            EXPECT_TRUE(isMapped(kf::core::folderPath(kf::core::Folder::InstallData) / f.folderName / kRecApiPlusFileName));
            FreeLibrary(library);
        }

        // A store that appears later is not asked by that object; a new object asks it.
        registerModule(KF_FOLDER_STORE);
        const fs::path sdk = m_install / f.folderName;
        // The library now lies where the store would point, so finding it unmapped after the next
        // call shows that the old locator kept its first folder.
        placeLibrary(sdk, kKernelApiFileName);
        EXPECT_EQ(locator->GetKernelAPI(&library), S_OK);
        EXPECT_FALSE(isMapped(sdk / kKernelApiFileName));
        if (library) FreeLibrary(library);
        EXPECT_EQ(storeQuestions(), 0);

        const auto fresh = create(f);
        EXPECT_EQ(fresh->GetKernelAPI(&library), S_OK);
        EXPECT_NE(library, nullptr);
        EXPECT_TRUE(isMapped(sdk / kKernelApiFileName));
        EXPECT_EQ(storeQuestions(), 1);
        // Deleting the log and unregistering the store give the next row the same start: no store
        // and a count of 0.
        fs::remove(m_root.path() / "store.log");
        const auto result = kf::image::testing::runTool({KF_REGSVR, "-u", KF_FOLDER_STORE});
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }
}

// Which files lie in the SDK folder, and what the locator must answer; a decoy of each library lies in
// the current directory and must never be loaded.
struct FilesCase {
    const char* why;
    bool kernel;
    bool recApi;
    // Expected answer of IsSDKInstalled, which is 1 only when both libraries load.
    LONG installed;
};
constexpr FilesCase kFilesCases[] = {
    {"both libraries", true, true, 1},
    {"KernelAPI only", true, false, 0},
    {"RecAPIPlus only: never tried", false, true, 0},
    {"neither", false, false, 0},
};

TEST_F(SdkLocator, AnswersByTheFilesInTheSdkFolderAndNeverByTheCurrentDirectory)
{
    registerModule(KF_FOLDER_STORE);
    const fs::path decoys = m_root.path() / "cwd";
    placeLibrary(decoys, kKernelApiFileName);
    placeLibrary(decoys, kRecApiPlusFileName);
    // The current directory is shared by the whole process, so it is put back after the last row.
    const fs::path previous = fs::current_path();
    fs::current_path(decoys);
    int row = 0;
    for (const auto& c : kFilesCases) {
        SCOPED_TRACE(c.why);
        // Each row gets an installation folder of its own, so nothing loaded by another row answers.
        const fs::path install = m_root.path() / ("install" + std::to_string(row++));
        ::setenv("KF_TEST_INSTALL_FOLDER", install.c_str(), 1);
        const fs::path sdk = install / kOP16SdkFolderName;
        // The folder exists even in the row without files, so that answer rests on the missing
        // libraries and not on a missing folder.
        fs::create_directories(sdk);
        if (c.kernel) placeLibrary(sdk, kKernelApiFileName);
        if (c.recApi) placeLibrary(sdk, kRecApiPlusFileName);

        const auto locator = create(kFlavours[0]);
        LONG installed = -1;
        EXPECT_EQ(locator->IsSDKInstalled(&installed), S_OK);
        EXPECT_EQ(installed, c.installed);
        // These checks must come before GetKernelAPI and GetRecAPIPlus, which load the libraries
        // themselves.
        EXPECT_EQ(isMapped(sdk / kKernelApiFileName), c.kernel);
        // The kernel library is tried first and its absence ends the query. With RecAPIPlus alone
        // it stays unmapped here, yet GetRecAPIPlus below still loads it.
        EXPECT_EQ(isMapped(sdk / kRecApiPlusFileName), c.kernel && c.recApi);

        HMODULE kernel = reinterpret_cast<HMODULE>(1), recApi = reinterpret_cast<HMODULE>(1);
        EXPECT_EQ(locator->GetKernelAPI(&kernel), S_OK);
        EXPECT_EQ(locator->GetRecAPIPlus(&recApi), S_OK);
        EXPECT_EQ(kernel != nullptr, c.kernel);
        EXPECT_EQ(recApi != nullptr, c.recApi);
        EXPECT_EQ(fs::current_path(), decoys) << "the working directory is never changed";
        EXPECT_FALSE(isMapped(decoys / kKernelApiFileName));
        EXPECT_FALSE(isMapped(decoys / kRecApiPlusFileName));
    }
    fs::current_path(previous);
}

TEST_F(SdkLocator, OneObjectNoticesTheSdkFolderRemovedAndPutBackBetweenQueries)
{
    registerModule(KF_FOLDER_STORE);
    for (const auto& f : kFlavours) {
        SCOPED_TRACE(f.why);
        const fs::path sdk = m_install / f.folderName;
        const fs::path kept = m_root.path() / (std::string("kept-") + f.folderName);
        placeLibrary(sdk, kKernelApiFileName);
        placeLibrary(sdk, kRecApiPlusFileName);
        const auto locator = create(f);
        // Asks the same locator each time, so an answer remembered from an earlier query would
        // show up as a wrong value.
        const auto installed = [&] {
            LONG answer = -1;
            EXPECT_EQ(locator->IsSDKInstalled(&answer), S_OK);
            return answer;
        };
        EXPECT_EQ(installed(), 1);
        EXPECT_EQ(installed(), 1) << "asked again";
        // The libraries stay mapped while their folder is moved away, so the 0 that follows must
        // come from looking at the disk and not from handles already held.
        fs::rename(sdk, kept);
        EXPECT_EQ(installed(), 0) << "the SDK folder is gone";
        fs::rename(kept, sdk);
        EXPECT_EQ(installed(), 1) << "the SDK folder is back";
        fs::remove(sdk / kRecApiPlusFileName);
        EXPECT_EQ(installed(), 0) << "the document library is gone";
        // The name exists again but is no file, so a mere check for existence would wrongly give
        // 1.
        fs::create_directory(sdk / kRecApiPlusFileName);
        EXPECT_EQ(installed(), 0) << "a folder in the document library's place";
        EXPECT_TRUE(isMapped(sdk / kKernelApiFileName)) << "the libraries stay mapped in the program";
    }
}

TEST_F(SdkLocator, EachLoadAddsOneReferenceToOneHandle)
{
    registerModule(KF_FOLDER_STORE);
    const fs::path sdk = m_install / kOP16SdkFolderName;
    // IsSDKInstalled is not called in this test: libraries stay mapped after it, and the last
    // check here needs the count to reach zero.
    placeLibrary(sdk, kKernelApiFileName);
    const auto locator = create(kFlavours[0]);
    HMODULE first = nullptr, second = nullptr;
    ASSERT_EQ(locator->GetKernelAPI(&first), S_OK);
    ASSERT_EQ(locator->GetKernelAPI(&second), S_OK);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    // Two loads made two references. The first release leaves one and the second leaves none,
    // which also shows that the locator holds no reference of its own after GetKernelAPI.
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_TRUE(isMapped(sdk / kKernelApiFileName)) << "the second reference keeps it";
    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_FALSE(isMapped(sdk / kKernelApiFileName)) << "the caller owned both references";
}

} // namespace
