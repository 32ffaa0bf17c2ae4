#pragma once
// The desktop link's test world: a temporary root with the settings store and the DeskLink module
// registered, the real broker object of this process as the link's host (with the invocation context a
// test sets), and documents to transfer.
#include "LinkEngine/LinkBroker/LinkBroker.h"
#include "interfaces/ILinkBroker.h"
#include "links/desklink/RarevEzovLink.h"
#include "platform/com/ComObject.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kf::testing {

constexpr const char* kContainer = "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0";
constexpr const char* kLinkKey = "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0\\RuriDidi Applications";
constexpr const char* kProfiles = "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles";

// The broker with an invocation context of the test's choosing.
class DeskLinkHost final : public kf::com::ComObject<DeskLinkHost, ILinkManagement> {
public:
    explicit DeskLinkHost(ILinkManagement* broker) : m_broker(broker) {}
    LONG type = 0;
    std::string profile;
    std::optional<LONG> session;  // answered by StartDocumentEnum instead of the broker's stamp

    HRESULT BeginTransfer(ULONG r) override { return m_broker->BeginTransfer(r); }
    HRESULT GetStorageContainer(BSTR* p) override { return m_broker->GetStorageContainer(p); }
    HRESULT StartDocumentEnum(LONG* stamp) override
    {
        const HRESULT hr = m_broker->StartDocumentEnum(stamp);
        if (session && stamp) *stamp = *session;
        return hr;
    }
    HRESULT GetNextDocument(const LONG* stamp, BSTR* file) override { return m_broker->GetNextDocument(stamp, file); }
    HRESULT Reserved7(ULONG r) override { return m_broker->Reserved7(r); }
    HRESULT CopyText(ULONG code, const BSTR* text, BSTR* copy) override { return m_broker->CopyText(code, text, copy); }
    HRESULT Reserved9(void* p) override { return m_broker->Reserved9(p); }
    HRESULT Reserved10(void* p) override { return m_broker->Reserved10(p); }
    HRESULT RefreshLinkCache() override { return m_broker->RefreshLinkCache(); }
    HRESULT GetInvokeContext(LONG* Type, BSTR* Profile) override
    {
        if (!Type) return E_POINTER;
        *Type = type;
        if (type == 0) return E_NOINTERFACE;
        if (Profile) *Profile = profile;
        return S_OK;
    }
    HRESULT ProcessSpecialHandling(ULONG hwnd, ULONG code) override { return m_broker->ProcessSpecialHandling(hwnd, code); }

private:
    ILinkManagement* m_broker;
};

class DeskLinkWorld : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new link object with short waits and the clock at 2 December 2026, 10:30.
    ComPtr<kf::desklink::CRarevEzovLink> newLink();
    IUnknown* hostUnknown() { return static_cast<ILinkManagement*>(host.get()); }
    // Puts files (made with the given bytes) into the broker's document list; their paths.
    std::vector<std::filesystem::path> documents(const std::vector<std::pair<std::string, std::string>>& files);
    void setDocumentList(const std::vector<std::filesystem::path>& files);
    static std::optional<kf::registry::Key> linkKey() { return kf::registry::Key::tryOpen(HKEY_CURRENT_USER, kLinkKey); }
    static std::string linkValue(const char* name);
    // The files of a folder, by name.
    static std::vector<std::string> filesIn(const std::filesystem::path& folder);

    kf::testing::TempRoot root;
    std::filesystem::path documentsFolder;
    std::filesystem::path work;
    ComPtr<kf::link::CLinkBroker> broker;
    ComPtr<DeskLinkHost> host;
};

} // namespace kf::testing
