// A plug-in module with the test link engines.
#include "settings/tests/TestLinkEngine.h"

#include "interfaces/IKeyfoldConfig.h"
#include "interfaces/ILinkBroker.h"
#include "platform/com/Activation.h"
#include "platform/com/Module.h"
#include "platform/com/Storage.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/registry/Registry.h"

#include <ctime>

namespace kf::settings::testing {
namespace {

// Every method but CreateNewUserConfig, which the store alone calls.
template <typename Derived> class LinkEngineStub : public kf::com::ComObject<Derived, ILinkBroker> {
public:
    // CreateNewUserConfig is not overridden here, so each engine below supplies its own. Derived
    // is handed on to ComObject so that createInstance builds the concrete class.
    HRESULT GetFirstLinkPosition(LONG*, LONG*) override { return E_NOTIMPL; }
    HRESULT GetNextLinkPosition(LONG*, LONG) override { return E_NOTIMPL; }
    HRESULT get_LinkType(LONG*) override { return E_NOTIMPL; }
    HRESULT get_LinkName(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_LinkIcon(OLE_HANDLE*) override { return E_NOTIMPL; }
    HRESULT get_LinkSignature(BSTR*) override { return E_NOTIMPL; }
    HRESULT StartDocumentList(LONG*) override { return E_NOTIMPL; }
    HRESULT AddDocument2List(const BSTR&, LONG) override { return E_NOTIMPL; }
    HRESULT InvokeLink(const BSTR&, LONG, const BSTR&) override { return E_NOTIMPL; }
    HRESULT ShowLinkProperties(OLE_HANDLE, const BSTR&) override { return E_NOTIMPL; }
    HRESULT ShowAllProperties(OLE_HANDLE) override { return E_NOTIMPL; }
    HRESULT GetStorageContainer(BSTR*) override { return E_NOTIMPL; }
};

// Creates the named stream, replacing one of the same name, and throws on failure. The stream is
// released on return, before the caller commits the storage.
void writeStream(IStorage& storage, const char* name, const void* data, ULONG size)
{
    ComPtr<IStream> stream;
    kf::core::throwIfFailed(storage.CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                                 stream.put()));
    // With size 0 the stream is still created but Write is skipped, so data may be null.
    if (size) kf::core::throwIfFailed(stream->Write(data, size, nullptr));
}

// Builds the cache file completely and returns its path, which the caller then records in the
// registry.
std::string writeLinkCache()
{
    const auto folder = kf::core::ensureFolder(kf::core::Folder::UserAppData) / "LinkBroker 4.0";
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "LinkCache.KF4").string();
    ComPtr<IStorage> storage;
    // STGM_CREATE replaces the file of an earlier run, so repeated rebuilds still leave exactly
    // one link in it.
    kf::core::throwIfFailed(StgCreateDocfile(path.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                             storage.put()));
    // The whole struct is written as raw bytes below, so it starts out initialised and fields not
    // set here do not carry stack contents into the file.
    LinkCacheRecord record{};
    kf::core::copyToField(record.Name, kTestLinkName);
    kf::core::copyToField(record.Exts, "PDF,TIF");
    // The id is three parts without separators: the broker's class id, this engine's class id and
    // the link name in braces, so it ends in "{Transfer to Storage}".
    kf::core::copyToField(record.LkID, CLSID_LinkBroker.toString() + CLSID_TestLinkEngine.toString() + "{" +
                                           kTestLinkName + "}");
    record.LinkFlags = 0x10100;
    record.LinkType = kTestLinkType;
    // An empty stream, so a reader that opens ICONS finds it and reads no bytes.
    writeStream(*storage, "ICONS", nullptr, 0);
    writeStream(*storage, "LINKS", &record, sizeof record);
    // Checking the commit brings a failed flush out as an exception before the path reaches the
    // registry.
    kf::core::throwIfFailed(storage->Commit(STGC_DEFAULT));
    return path;
}

class CTestLinkEngine final : public LinkEngineStub<CTestLinkEngine> {
public:
    // The store calls this method, and it creates a store object in turn to ask where to write. A
    // store that held a non-recursive lock across the call could therefore block itself.
    HRESULT CreateNewUserConfig() override
    {
        // Exceptions must not cross a COM method, so whatever the helpers throw is turned into an
        // HRESULT at the end.
        try {
            ComPtr<IKeyfoldConfig> store;
            if (FAILED(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IID_IKeyfoldConfig, store.putVoid())))
                return E_FAIL;
            BSTR container;
            // The store names the key, so the engine writes to the place the store has chosen
            // instead of building the path itself.
            kf::core::throwIfFailed(store->GetLinkEngineContainer("LinkBroker 4.0", &container));
            kf::registry::Key key = kf::registry::Key::create(HKEY_CURRENT_USER, container);
            key.writeString("", "LINKENGINE");
            key.writeString("GUID", CLSID_TestLinkEngine.toString());
            char date[16];
            const std::time_t now = std::time(nullptr);
            // Local date, month first with leading zeros: ten characters and the terminator, which
            // fit the 16 bytes.
            std::strftime(date, sizeof date, "%m/%d/%Y", std::localtime(&now));
            key.writeString("LastEnum", date);
            // writeLinkCache finishes before the value is written, so LinkCache is not set to a
            // file whose creation failed. GUID and LastEnum are already in the key by then.
            key.writeString("LinkCache", writeLinkCache());
            // A missing count reads as 0, so the first run stores 1 and the second 2. Coming last,
            // it counts only runs in which every earlier step succeeded.
            key.writeDword("Rebuilds", key.readDword("Rebuilds").value_or(0) + 1);
            return S_OK;
        } catch (...) {
            return kf::core::hresultFromCurrentException("test link engine");
        }
    }
};

class CFailingLinkEngine final : public LinkEngineStub<CFailingLinkEngine> {
public:    HRESULT CreateNewUserConfig() override { return E_ACCESSDENIED; }
};

// Both engines carry this category, so code that enumerates link engines by it meets the failing
// one as well as the working one.
constexpr CATID kCategories[] = {CATID_KeyfoldLinkEngine};
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_TestLinkEngine, .description = "Test link engine", .threadingModel = "Both",
     .categories = kCategories, .create = &CTestLinkEngine::createInstance},
    {.clsid = CLSID_FailingLinkEngine, .description = "Failing link engine", .threadingModel = "Both",
     .categories = kCategories, .create = &CFailingLinkEngine::createInstance},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses};

} // namespace
} // namespace kf::settings::testing

KF_COM_MODULE(kf::settings::testing::kServer)
