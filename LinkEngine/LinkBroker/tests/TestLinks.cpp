// The test link components (see TestLinks.h), each one row of a table.
#include "LinkEngine/LinkBroker/tests/TestLinks.h"

#include "interfaces/ILinkManagement.h"
#include "platform/com/Module.h"
#include "platform/com/PictureObject.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/ui/PropertyPageBase.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <thread>

namespace kf::link::testing {
namespace {

enum class Picture { Icon, None, Null, Empty, Huge };
enum class Ending { SameId, InvalidArg };

struct LinkRow {
    ULONG id;
    const char* name; // null: GetLinkName fails
    Picture picture;
    ULONG special = 0;      // the low word ExecuteTransfer answers
    bool transferFails = false;
};

struct ComponentRow {
    CLSID clsid;
    const char* description;
    std::span<const LinkRow> links;
    Ending ending = Ending::SameId;
    bool firstLinkFails = false;
    const GUID* page = nullptr;  // null: E_NOTIMPL, GUID untouched
    ULONG typeWord = kLinkTypeStorage;
    const char* extensions = nullptr; // null: NativeExtensions fails
    std::uint32_t capabilities = 0;   // LinkFlags bits whose properties answer 1; the others fail
};

const std::string kLongName(300, 'L');

[[maybe_unused]] constexpr LinkRow kPictureLinks[] = {
    {100, "Picture one", Picture::Icon},
    {101, "No picture", Picture::None},
    {102, "Picture two", Picture::Icon},
};
[[maybe_unused]] constexpr LinkRow kRefusingLinks[] = {{1, "Never listed", Picture::Icon}};
[[maybe_unused]] constexpr LinkRow kMailLinks[] = {{7, "Mail one", Picture::Icon}, {8, "Mail two", Picture::Icon}};
[[maybe_unused]] constexpr LinkRow kTransferLinks[] = {
    {1, "Transfer to Storage", Picture::Icon},
    {2, "Burn to CD", Picture::Icon, SH_BURN_TO_CD},
    {3, "Failing transfer", Picture::Icon, 0, true},
};
const LinkRow kOddLinks[] = {
    {20, "", Picture::Icon},
    {21, "Empty picture", Picture::Empty},
    {22, "Null picture", Picture::Null},
    {23, "Huge picture", Picture::Huge},
    {24, kLongName.c_str(), Picture::Icon},
    {25, nullptr, Picture::Icon},
};
[[maybe_unused]] constexpr LinkRow kPicturelessLinks[] = {{5, "Hidden", Picture::None}};
[[maybe_unused]] constexpr LinkRow kApartLinks[] = {{1, "Apart", Picture::Icon}};

#ifdef KF_TEST_LINKS_APART
constexpr const char* kPageTitle = "Apart links";
constexpr CLSID kPageClass = kApartPage;
const ComponentRow kComponents[] = {
    {CLSID_ApartLinks, "Apart test links", kApartLinks, Ending::SameId, false, &kApartPage, kLinkTypeImage, "JPG"},
};
#else
constexpr const char* kPageTitle = "Picture links";
constexpr CLSID kPageClass = kPicturePage;
const ComponentRow kComponents[] = {
    {CLSID_PictureLinks, "Picture test links", kPictureLinks, Ending::SameId, false, &kPicturePage,
     kLinkTypeStorage | kLinkTypeHasPreferences, "pdf,tif", kFlagAcceptAll | kFlagImageJpeg},
    {CLSID_RefusingLinks, "Refusing test links", kRefusingLinks, Ending::SameId, true},
    {CLSID_MailLinks, "Mail test links", kMailLinks, Ending::InvalidArg, false, nullptr, kLinkTypeEmail, nullptr,
     kFlagAcceptStack},
    {CLSID_TransferLinks, "Transfer test links", kTransferLinks, Ending::SameId, false, nullptr, kLinkTypeStorage, ""},
    {CLSID_OddLinks, "Odd test links", kOddLinks, Ending::SameId, false, nullptr, kLinkTypeApplication, "PDF"},
    {CLSID_PicturelessLinks, "Pictureless test links", kPicturelessLinks},
};
#endif

template <std::size_t N> class CTestLinks final : public kf::com::ComObject<CTestLinks<N>, IPictavoLink> {
public:
    HRESULT get_NativeExtensions(ULONG id, BSTR* extensions) override
    {
        if (!find(id)) return E_INVALIDARG;
        if (!row().extensions) return E_NOTIMPL;
        *extensions = row().extensions;
        return S_OK;
    }
    HRESULT get_Image_TIFF_G4(ULONG id, LONG* v) override { return capability(id, kFlagImageTiffG4, v); }
    HRESULT get_Image_JPEG(ULONG id, LONG* v) override { return capability(id, kFlagImageJpeg, v); }
    HRESULT get_Image_GIF(ULONG id, LONG* v) override { return capability(id, kFlagImageGif, v); }
    HRESULT get_Text_HTML(ULONG id, LONG* v) override { return capability(id, kFlagTextHtml, v); }
    HRESULT get_Text_ASCII(ULONG id, LONG* v) override { return capability(id, kFlagTextAscii, v); }
    HRESULT get_Text_RTL(ULONG id, LONG* v) override { return capability(id, kFlagTextRtl, v); }
    HRESULT get_AcceptAll(ULONG id, LONG* v) override { return capability(id, kFlagAcceptAll, v); }
    HRESULT get_AcceptStack(ULONG id, LONG* v) override { return capability(id, kFlagAcceptStack, v); }

    HRESULT GetFirstLink(IUnknown* host, ULONG* value) override
    {
        if (!host || !value) return E_POINTER;
        ComPtr<ILinkManagement> management;
        if (FAILED(host->QueryInterface(IID_ILinkManagement, management.putVoid()))) return E_NOINTERFACE;
        if (row().firstLinkFails) return E_ACCESSDENIED;
        *value = row().links.front().id;
        return S_OK;
    }
    HRESULT GetNextLink(ULONG id, ULONG* next) override
    {
        const auto links = row().links;
        for (std::size_t i = 0; i < links.size(); ++i) {
            if (links[i].id != id) continue;
            if (i + 1 < links.size())
                *next = links[i + 1].id;
            else if (row().ending == Ending::SameId)
                *next = id;
            else
                return E_INVALIDARG;
            return S_OK;
        }
        return E_INVALIDARG;
    }
    HRESULT GetLinkName(ULONG id, BSTR* name) override
    {
        const LinkRow* link = find(id);
        if (!link || !link->name) return E_INVALIDARG;
        *name = link->name;
        return S_OK;
    }
    HRESULT GetLinkPresentation(ULONG id, IPicture** picture) override
    {
        const LinkRow* link = find(id);
        if (!link || !picture) return E_INVALIDARG;
        *picture = nullptr;
        switch (link->picture) {
        case Picture::Icon: *picture = kf::com::createPicture(testIcon(id)).detach(); return S_OK;
        case Picture::Huge: *picture = kf::com::createPicture(testIcon(id, 4096)).detach(); return S_OK;
        case Picture::Empty: *picture = kf::com::createPicture(PictureBits{}).detach(); return S_OK;
        case Picture::Null: return S_OK;
        case Picture::None: return E_FAIL;
        }
        return E_FAIL;
    }
    HRESULT ShowContextMenu(ULONG, IUnknown*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT GetPropertiesGUID(GUID* guid) override
    {
        if (!row().page) return E_NOTIMPL;
        *guid = *row().page;
        return S_OK;
    }
    HRESULT StartTransfer(IUnknown*) override { return E_NOTIMPL; }
    HRESULT ExecuteTransfer(ULONG id, IUnknown* host, ULONG, ULONG* special) override
    {
        const LinkRow* link = find(id);
        if (!link || !host || !special) return E_INVALIDARG;
        if (link->transferFails) return E_ACCESSDENIED;
        ComPtr<ILinkManagement> management;
        if (FAILED(host->QueryInterface(IID_ILinkManagement, management.putVoid()))) return E_NOINTERFACE;
        std::string line = std::string(link->name ? link->name : "") + "|";
        LONG type = 0;
        BSTR profile;
        const HRESULT context = management->GetInvokeContext(&type, &profile);
        line += std::to_string(type) + "|" + (context == E_NOINTERFACE ? std::string("E_NOINTERFACE") : profile) + "|";
        BSTR container;
        management->GetStorageContainer(&container);
        line += container + "|";
        LONG stamp = 0;
        if (FAILED(management->StartDocumentEnum(&stamp))) return E_FAIL;
        const auto staging = kf::core::ensureFolder(kf::core::Folder::UserAppData) / "CD Burning";
        BSTR file;
        for (bool first = true; management->GetNextDocument(&stamp, &file) == S_OK; first = false) {
            line += (first ? "" : ";") + file;
            if (link->special == SH_BURN_TO_CD) {
                std::filesystem::create_directories(staging);
                std::filesystem::copy_file(file, staging / std::filesystem::path(file).filename());
            }
        }
        std::ofstream(kf::core::ensureFolder(kf::core::Folder::UserAppData) / "transfers.txt", std::ios::app) << line << "\n";
        *special = (*special & 0xFFFF0000u) | link->special;
        return S_OK;
    }
    HRESULT GetVersion(ULONG* version) override
    {
        *version = kLinkVersion;
        return S_OK;
    }
    HRESULT GetLinkType(ULONG* type) override
    {
        *type = row().typeWord;
        return S_OK;
    }
    HRESULT GetConfigurationGUID(GUID*) override { return E_NOTIMPL; }
    HRESULT GetLinkPreferences(const BSTR&, _KFPREFCONFIG*) override { return E_NOTIMPL; }

private:
    static const ComponentRow& row() { return kComponents[N]; }
    static const LinkRow* find(ULONG id)
    {
        for (const LinkRow& link : row().links)
            if (link.id == id) return &link;
        return nullptr;
    }
    HRESULT capability(ULONG id, std::uint32_t flag, LONG* value)
    {
        if (!find(id)) return E_INVALIDARG;
        if (!(row().capabilities & flag)) return E_NOTIMPL;
        *value = 1;
        return S_OK;
    }
};

// The properties page of a test component: an empty page titled after its component. Each window it makes
// appends its title to "<user application data>/pages.txt", so that a client sees when a frame opens, and
// waits while "<user application data>/pages.hold" exists.
kf::ui::DialogTemplate pageTemplate()
{
    kf::ui::DialogTemplate t;
    t.cx = 160;
    t.cy = 40;
    t.style = kf::ui::kChild;
    return t;
}

class CTestLinkPage final : public kf::ui::PropertyPageBase<CTestLinkPage> {
public:
    CTestLinkPage() : PropertyPageBase(pageTemplate(), kf::ui::PageResources{1, 0, 0, 0}) {}

protected:
    std::string pageString(unsigned id) const override { return id == 1 ? kPageTitle : std::string(); }
    bool onInitDialog() override
    {
        const auto folder = kf::core::ensureFolder(kf::core::Folder::UserAppData);
        std::ofstream(folder / "pages.txt", std::ios::app) << kPageTitle << "\n";
        // Holds the broker's thread while a client lines up further calls behind this one.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::filesystem::exists(folder / "pages.hold") && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return true;
    }
};

constexpr CATID kCategories[] = {CATID_KeyfoldLink};

template <std::size_t... I> auto classEntries(std::index_sequence<I...>)
{
    return std::array<kf::com::ClassEntry, sizeof...(I) + 1>{
        kf::com::ClassEntry{.clsid = kComponents[I].clsid, .description = kComponents[I].description,
                            .threadingModel = "Apartment", .categories = kCategories,
                            .create = &CTestLinks<I>::createInstance}...,
        kf::com::ClassEntry{.clsid = kPageClass, .description = kPageTitle, .threadingModel = "Apartment",
                            .create = &CTestLinkPage::createInstance}};
}
const auto kClasses = classEntries(std::make_index_sequence<std::size(kComponents)>{});
const kf::com::ServerTable kServer{.classes = kClasses};

} // namespace
} // namespace kf::link::testing

KF_COM_MODULE(kf::link::testing::kServer)
