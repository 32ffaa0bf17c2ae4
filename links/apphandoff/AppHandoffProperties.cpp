/*
 * Loads and stores the link's shared values through the broker that hosts the page. Activate and
 * Apply both build the path with globalKey, so they work on the same place in the registry, and
 * m_settings carries the values between them.
 */
#include "links/apphandoff/AppHandoffProperties.h"

#include "interfaces/ILinkManagement.h"
#include "platform/core/StringTable.h"
#include "platform/ui/Frame.h"

namespace kf::apphandoff {

AppHandoffProperties::AppHandoffProperties()
    : HandoffPage(handoffTemplate(103, 216, 200), kf::ui::PageResources{109, 105, 106, 0})
{
}

HRESULT AppHandoffProperties::globalKey(std::string& key) const
{
    ComPtr<ILinkManagement> broker;
    const auto& pageObjects = objects();
    // Just the first object is asked, since the page belongs to one broker; the configuration page
    // goes through all of its objects.
    if (pageObjects.empty() || !pageObjects.front() ||
        FAILED(pageObjects.front()->QueryInterface(ILinkManagement::iid, broker.putVoid())) || !broker)
        return E_UNEXPECTED;
    BSTR container;
    const HRESULT hr = broker->GetStorageContainer(&container);
    if (FAILED(hr)) return hr;
    key = container + kSettingsSubkey;
    return S_OK;
}

HRESULT AppHandoffProperties::Activate(const kf::ui::Window& parent, const kf::ui::Rect* rect, BOOL modal)
{
    std::string key;
    HRESULT hr = globalKey(key);
    // The path is settled before the dialog is made, so without a broker the page does not appear
    // at all.
    if (FAILED(hr)) return hr;
    hr = PropertyPageBase::Activate(parent, rect, modal);
    if (FAILED(hr)) return hr;
    std::optional<kf::registry::Key> opened;
    try {
        opened = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, key);
    } catch (const kf::core::HResultError&) {
    }
    if (opened) loadSettings(*opened);
    else setDefaults();
    setDirty(false, false);
    return S_OK;
}

HRESULT AppHandoffProperties::Apply()
{
    // An unedited page writes nothing and still reports success.
    if (!isDirty()) return S_OK;
    std::string path;
    // The page stays dirty here, so a later Apply tries again.
    if (FAILED(globalKey(path))) return S_FALSE;
    try {
        kf::registry::Key key = kf::registry::Key::create(HKEY_CURRENT_USER, path);
        m_settings.write(key);
    } catch (const kf::core::HResultError& e) {
        return storeFailed(e.hresult());
    }
    // Reached only after a completed write; the catch above returns first, leaving the edits
    // marked as unsaved.
    setDirty(false);
    return S_OK;
}

bool AppHandoffProperties::onInitDialog()
{
    HandoffPage::onInitDialog();
    // The page may stand without a frame, and a missing text 104 gives an empty caption.
    if (kf::ui::Frame* frame = this->frame())
        frame->setCaption(kf::core::StringTable::forThisModule().text(104).value_or(std::string()));
    return true;
}

} // namespace kf::apphandoff
