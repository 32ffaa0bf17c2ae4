#include "links/apphandoff/AppHandoffLink.h"

#include "platform/com/PictureObject.h"
#include "platform/core/Log.h"
#include "platform/shell/DesktopEntry.h"
#include "platform/ui/Image.h"

namespace kf::apphandoff {
namespace {

constexpr int kIconSide = 32;

// The icon a program shows: a desktop entry's own, or that of the visible entry that starts the program.
// Read without the desktop's file-type icons, which need a running user interface the broker has not.
kf::ui::Image programIcon(const std::string& path)
{
    if (!namesProgramFile(path)) return {};
    std::optional<kf::shell::DesktopEntry> entry;
    if (std::filesystem::path(path).extension() == ".desktop") entry = kf::shell::DesktopEntry::read(path);
    else entry = kf::shell::DesktopEntry::forProgram(std::filesystem::absolute(path));
    if (!entry || entry->icon.empty()) return {};
    return kf::ui::Image::themeIcon(entry->icon, kIconSide);
}

} // namespace

AppHandoffLink::AppHandoffLink() : m_core(kf::links::describeLink<AppHandoffTraits>())
{
    kf::shared::SetResourceModule(kResourceModule);
}

HRESULT AppHandoffLink::GetFirstLink(IUnknown* pUnk, ULONG* value)
{
    if (!value) return E_POINTER;
    std::string path;
    if (pUnk && SUCCEEDED(m_core.impl().GetSettingsKey(pUnk, path))) {
        try {
            // Written only when it differs: every write backs the store up.
            auto key = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, path);
            if (!key || key->readString("") != std::optional<std::string>(kGlobalMark)) {
                key = kf::registry::Key::create(HKEY_CURRENT_USER, path);
                key->writeString("", kGlobalMark);
            }
            m_settings = {};
            m_settings.read(*key);
        } catch (const std::exception& e) {
            kf::core::logWarning(std::string("settings of the send-to-application link not loaded: ") + e.what());
        }
    }
    return m_core.GetFirstLink(pUnk, value);
}

HRESULT AppHandoffLink::GetLinkPresentation(ULONG id, IPicture** picture)
{
    const HRESULT hr = m_core.GetLinkPresentation(id, picture);
    if (FAILED(hr) && hr != E_FAIL) return hr;
    const kf::ui::Image icon = programIcon(m_settings.appPath);
    if (icon.isNull()) return hr;
    if (*picture) (*picture)->Release();
    *picture = kf::com::createPicture(icon.toPictureBits(), PICTYPE_ICON).detach();
    return S_OK;
}

} // namespace kf::apphandoff
