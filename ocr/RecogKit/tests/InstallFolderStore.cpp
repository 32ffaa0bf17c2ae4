// A settings store for the locator tests, registered under the store's class id. The real store always
// answers the installation's own folder, which is also the locator's default, so only a store with another
// answer shows which one the locator used. It answers GetKFInstallFolder with $KF_TEST_INSTALL_FOLDER,
// appends one line to $KF_TEST_STORE_LOG for each question, and knows nothing else.
#include "interfaces/IKeyfoldConfig.h"
#include "platform/com/Module.h"

#include <cstdlib>
#include <fstream>

namespace {

// Every interface method needs an override, because a class with a pure virtual left over cannot
// be created. All but the first answer E_NOTIMPL and leave their out parameters as they were, so a
// caller has to look at the result before it reads an answer.
class InstallFolderStore final : public kf::com::ComObject<InstallFolderStore, IKeyfoldConfig> {
public:
    // Both variables are looked up on each call, not once at creation, so a changed value counts
    // from the next question on.
    HRESULT GetKFInstallFolder(BSTR* folder) override
    {
        // The line is logged before the answer is looked up, so a question that ends in E_FAIL is
        // counted too. The temporary stream opens in append mode and closes at the end of the
        // statement: three questions leave three lines, and each is written out before the method
        // returns. Without the variable nothing is logged.
        if (const char* log = std::getenv("KF_TEST_STORE_LOG")) std::ofstream(log, std::ios::app) << "asked\n";
        const char* answer = std::getenv("KF_TEST_INSTALL_FOLDER");
        // Only an unset variable fails, and then folder is not written. A variable set to an empty
        // string is a valid answer: S_OK with an empty folder.
        if (!answer) return E_FAIL;
        *folder = answer;
        return S_OK;
    }
    // From here on, a new method in the interface needs the same kind of stub, or the class
    // becomes abstract and createInstance no longer compiles.
    HRESULT LoadLinkInfo(LONG, IStorage**) override { return E_NOTIMPL; }
    HRESULT LoadConfigInfo(const BSTR&, _KFCNFGFLAG, LONG*) override { return E_NOTIMPL; }
    HRESULT StoreConfigInfo(const BSTR&, _KFCONFIG*) override { return E_NOTIMPL; }
    HRESULT GetActiveConfig(_KFCONFIG**) override { return E_NOTIMPL; }
    HRESULT StoreActiveConfig() override { return E_NOTIMPL; }
    HRESULT SetActiveConfig(LONG) override { return E_NOTIMPL; }
    HRESULT GetConfig(LONG, _KFCONFIG*) override { return E_NOTIMPL; }
    HRESULT DeleteConfigInfo(LONG) override { return E_NOTIMPL; }
    HRESULT LoadEventInfo(const BSTR&, LONG*) override { return E_NOTIMPL; }
    HRESULT GetEvent(LONG, _KFEVENT*) override { return E_NOTIMPL; }
    HRESULT StoreEventInfo(const BSTR&, _KFEVENT*) override { return E_NOTIMPL; }
    HRESULT GetEventDetails(const char*, const char*, _KFEVENT*) override { return E_NOTIMPL; }
    HRESULT GetConfigDetails(const char*, const char*, _KFCONFIG*) override { return E_NOTIMPL; }
    HRESULT SetActiveHardware(GUID, const char*) override { return E_NOTIMPL; }
    HRESULT StoreCalibrationData(const BSTR&, LONG, LONG, std::uint8_t*) override { return E_NOTIMPL; }
    HRESULT GetCalibrationData(const BSTR&, LONG, std::uint8_t*) override { return E_NOTIMPL; }
    HRESULT GetLinkEngineContainer(const BSTR&, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetLinkEngineCLSID(std::uint32_t, CLSID*) override { return E_NOTIMPL; }
    HRESULT GetLinkCustomProfile(BSTR*) override { return E_NOTIMPL; }
    HRESULT SetUIInterfaceProfile(const BSTR&) override { return E_NOTIMPL; }
    HRESULT CanUIInterfaceCloseOnScan(LONG*) override { return E_NOTIMPL; }
    HRESULT UIInterfaceSaveSettings(std::int16_t, std::int16_t) override { return E_NOTIMPL; }
    HRESULT UIInterfaceStartupSettings(const BSTR&, std::int16_t*, std::int16_t*, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetUIInterfaceProfile(BSTR*) override { return E_NOTIMPL; }
    HRESULT CopyToFolderSettings(const BSTR&, _KFCPYFLAG*, BSTR*, LONG*) override { return E_NOTIMPL; }
    HRESULT StoreCopyFolderOptions(const BSTR&, _KFCPYFLAG, const BSTR&) override { return E_NOTIMPL; }
    HRESULT UpdateCopyCount(const BSTR&, LONG) override { return E_NOTIMPL; }
    HRESULT GetTwainConfigurationFile(const BSTR&, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetDefualtGamma(const BSTR&, LONG*) override { return E_NOTIMPL; }
    HRESULT GetOCRFlags(LONG*, LONG*) override { return E_NOTIMPL; }
    HRESULT GetConfigRegistryString(const BSTR&, BSTR*) override { return E_NOTIMPL; }
    HRESULT SetConfigRegistryString(const BSTR&, const BSTR&) override { return E_NOTIMPL; }
    HRESULT GetConfigRegistryDWORD(const BSTR&, DWORD*) override { return E_NOTIMPL; }
    HRESULT SetConfigRegistryDWORD(const BSTR&, DWORD) override { return E_NOTIMPL; }
    HRESULT GetConfigRegistryBinary(const BSTR&, std::uint8_t**, LONG*) override { return E_NOTIMPL; }
    HRESULT SetConfigRegistryBinary(const BSTR&, const std::uint8_t*, LONG) override { return E_NOTIMPL; }
    HRESULT DeleteConfigRegistryValue(const BSTR&, const BSTR&) override { return E_NOTIMPL; }
};

// The table has static storage, as has kServer, which refers to it, so both last as long as the
// module is loaded.
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_KeyfoldConfig, .description = "Install folder store for tests", .threadingModel = "Both",
     .create = &InstallFolderStore::createInstance},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses};

} // namespace

// kServer has internal linkage, so the macro has to be used in this file. It stands outside the
// unnamed namespace.
KF_COM_MODULE(kServer)
