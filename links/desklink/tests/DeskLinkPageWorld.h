#pragma once
// The desktop link pages' test world: a temporary root with the settings store, the DeskLink module, the
// folder pane and DeskLink's stand-in registered, on the DeskLink tests' own bus. The stand-in's root
// starts outside the Documents folder, so that the pages' moving it shows. Pages are opened in a real
// property frame offscreen; their answers from the worker are awaited.
#include "LinkEngine/LinkBroker/LinkBroker.h"
#include "interfaces/IKeyfoldConfig.h"
#include "interfaces/ILinkManagement.h"
#include "links/desklink/RarevEzovConfig.h"
#include "links/desklink/RarevEzovProps.h"
#include "outside/desklink/tests/DeskLinkBus.h"
#include "platform/com/ComObject.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ui/PropertyFrame.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class QTreeWidget;

namespace kf::testing {

constexpr const char* kPageLinkKey = "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0\\RuriDidi Applications";
constexpr const char* kPageProfiles = "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles";
constexpr const char* kScanner = "DeskLink Scanner";

// The broker of this process, whose settings container can be made to fail.
class PageBroker final : public kf::com::ComObject<PageBroker, ILinkManagement> {
public:
    explicit PageBroker(ILinkManagement* broker) : m_broker(broker) {}
    bool failContainer = false;

    HRESULT BeginTransfer(ULONG r) override { return m_broker->BeginTransfer(r); }
    HRESULT GetStorageContainer(BSTR* p) override { return failContainer ? E_ACCESSDENIED : m_broker->GetStorageContainer(p); }
    HRESULT StartDocumentEnum(LONG* stamp) override { return m_broker->StartDocumentEnum(stamp); }
    HRESULT GetNextDocument(const LONG* stamp, BSTR* file) override { return m_broker->GetNextDocument(stamp, file); }
    HRESULT Reserved7(ULONG r) override { return m_broker->Reserved7(r); }
    HRESULT CopyText(ULONG code, const BSTR* text, BSTR* copy) override { return m_broker->CopyText(code, text, copy); }
    HRESULT Reserved9(void* p) override { return m_broker->Reserved9(p); }
    HRESULT Reserved10(void* p) override { return m_broker->Reserved10(p); }
    HRESULT RefreshLinkCache() override { return m_broker->RefreshLinkCache(); }
    HRESULT GetInvokeContext(LONG* type, BSTR* profile) override { return m_broker->GetInvokeContext(type, profile); }
    HRESULT ProcessSpecialHandling(ULONG hwnd, ULONG code) override { return m_broker->ProcessSpecialHandling(hwnd, code); }

private:
    ILinkManagement* m_broker;
};

class DeskLinkPageWorld : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens the page in a frame and waits until its opening work is done.
    kf::desklink::CRarevEzovProps& openProperties(bool waitForItsWork = true);
    kf::desklink::CRarevEzovConfig& openConfiguration();
    void closeFrame();

    // The values of a key below HKEY_CURRENT_USER ("<absent>", "<no key>").
    static std::string value(const std::string& key, const char* name);
    static std::string linkValue(const char* name) { return value(kPageLinkKey, name); }
    static std::optional<DWORD> linkNumber(const char* name);
    // The pane's tree and the path of its selected folder ("" when none).
    QTreeWidget* paneTree(kf::ui::Dialog& page) const;
    std::string selectedInPane(kf::ui::Dialog& page) const;
    // Selects the folder's item in the pane as the user would (the folder must be listed).
    bool selectInPane(kf::ui::Dialog& page, const std::string& name) const;

    // The store's active configuration record, with the link signature that names the broker program.
    _KFCONFIG& activeConfiguration();
    void waitUntilIdle(kf::desklink::CRarevEzovProps& page);
    void waitUntilIdle(kf::desklink::CRarevEzovConfig& page);

    kf::testing::TempRoot root;
    std::unique_ptr<EndDeskLinkStandInsOnExit> standIns;
    std::string documents;   // the Documents folder, no closing "/"
    std::string keyfoldDocs; // documents + "/Keyfold Docs/"
    std::string deskRoot;    // the stand-in's root before a page moves it, closing "/"
    ComPtr<kf::link::CLinkBroker> broker;
    ComPtr<PageBroker> host;
    ComPtr<IKeyfoldConfig> store;
    std::unique_ptr<kf::ui::PropertyFrame> frame;
    ComPtr<kf::ui::IPropertyPage> page;
};

} // namespace kf::testing
