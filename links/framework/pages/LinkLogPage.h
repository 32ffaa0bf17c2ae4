#pragma once
// LinkLogPage<Traits>: the global page of a framework link that keeps no global values, shown by the link
// broker's properties frame. It names the link's frame ("Keyfold 4.6 Link Properties", string 104 of the
// link's module) and opens the log viewer. Traits:
//
//   static kf::ui::DialogTemplate dialogTemplate();   // dialog 103
//   static constexpr kf::ui::PageResources resources{...};
//   static constexpr const char* resourceModule = "PortalLink";  // its string table
//   static constexpr const char* anchor = "#..._log_viewer.htm";
//   static constexpr int viewLogButton = 209;
//   static constexpr const char* subkey = "\\SharePoint";  // nullptr: the page keeps no key
//   static void viewLog(kf::ui::Dialog& page);            // the "View log file" button
//   static constexpr unsigned captionString = 1000;       // optional: the frame's caption (104 without it)
//
// With a subkey, Activate needs the broker (its settings container; E_UNEXPECTED without one) and the
// dialog creates the link's key below the container when it is missing. The page never becomes dirty.
#include "interfaces/ILinkManagement.h"
#include "platform/core/StringTable.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Image.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/PropertyPageBase.h"
#include "shared/ConfigurePage.h"
#include "shared/HelpDisplay.h"
#include "shared/ThemedDlg.h"

#include <string>

namespace kf::links::pages {

// The link's icon (picture 201 of its module) on the page.
constexpr int kLogPageIcon = 240;

template <typename Traits>
class LinkLogPage final : public kf::ui::PropertyPageBase<LinkLogPage<Traits>, true>, public CThemedDlg {
    using Base = kf::ui::PropertyPageBase<LinkLogPage<Traits>, true>;

public:
    LinkLogPage() : Base(Traits::dialogTemplate(), Traits::resources)
    {
        kf::core::StringTable::setThisModuleName(Traits::resourceModule);
    }

    HRESULT Activate(const kf::ui::Window& parent, const kf::ui::Rect* rect, BOOL modal) override
    {
        if constexpr (Traits::subkey != nullptr) {
            const HRESULT hr = settingsKey(m_key);
            if (FAILED(hr)) return hr;
        }
        return Base::Activate(parent, rect, modal);
    }
    HRESULT Help(std::string_view /*helpDirectory*/) override
    {
        const bool shown = kf::shared::ShowHelpTopic(kf::config::kPageHelpDocument, Traits::anchor);
        if (this->isWindow()) this->item(Traits::viewLogButton).setFocus();
        return shown ? S_OK : E_FAIL;
    }
    HRESULT TranslateAccelerator(MSG* message) override
    {
        if (message && message->message == kf::ui::WM_KEYDOWN && message->wParam == kf::ui::VK_F1) {
            kf::shared::ShowHelpTopic(kf::config::kPageHelpDocument, Traits::anchor);
            return S_OK;
        }
        return Base::TranslateAccelerator(message);
    }

    // The link's global settings key below HKEY_CURRENT_USER ("" before Activate or without a subkey).
    const std::string& settingsKeyPath() const { return m_key; }

protected:
    bool onInitDialog() override
    {
        EnableThemeDialogTexture(this->window(), kf::ui::ETDT_ENABLETAB);
        this->staticControl(kLogPageIcon).setIcon(kf::ui::Image::resource(Traits::resourceModule, 201));
        if (!m_key.empty()) {
            try {
                kf::registry::Key::create(HKEY_CURRENT_USER, m_key);
            } catch (const kf::core::HResultError&) {
                // The viewer still opens; the key is made by the link's next walk.
            }
        }
        if (kf::ui::Frame* frame = this->frame())
            frame->setCaption(kf::core::StringTable::forThisModule().text(captionString()).value_or(std::string()));
        return true;
    }
    void onCommand(int id, int code) override
    {
        if (id == Traits::viewLogButton && code == kf::ui::BN_CLICKED) Traits::viewLog(*this);
    }

private:
    static constexpr unsigned captionString()
    {
        if constexpr (requires { Traits::captionString; }) return Traits::captionString;
        else return 104;
    }

    HRESULT settingsKey(std::string& key) const
    {
        ComPtr<ILinkManagement> broker;
        const auto& objects = this->objects();
        if (objects.empty() || !objects.front() ||
            FAILED(objects.front()->QueryInterface(ILinkManagement::iid, broker.putVoid())) || !broker)
            return E_UNEXPECTED;
        BSTR container;
        const HRESULT hr = broker->GetStorageContainer(&container);
        if (FAILED(hr)) return hr;
        key = container + Traits::subkey;
        return S_OK;
    }

    std::string m_key;
};

} // namespace kf::links::pages
