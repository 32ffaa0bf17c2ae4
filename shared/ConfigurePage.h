#pragma once
// ConfigurePage<T>: the base of every configuration page, in Configure and in other modules alike. A page
// module needs only this header.
//
// Registration: a page is a class of a kf_add_module plug-in, one kf::com::ServerTable row (its CLSID, its
// ProgIDs "TrvKF4.<Name>.1" and "TrvKF4.<Name>", threading model "Apartment", &C::createInstance),
// registered by kfregsvr. The module names its string table when loaded (kf::shared::SetResourceModule),
// or the page reads the program's.
//
// Finding: hosts name pages by ProgID (CLSIDFromProgID), by a link's GetConfigurationGUID or by CLSID;
// kf::ui::PropertyFrame creates them in-process and leaves an unregistered class out.
//
// Objects, in order: button frame: the tray handler, then the page host when it exists; device frame:
// the tray handler; configuration sheet: the store's IKeyfoldConfig, then the tray handler; the link
// broker's frame: the broker. No page casts an object (an object's IUnknown may be another pointer than
// its interfaces): findObject<I>() asks them in order, and a page copes with a missing one.
//
// Threads: every call runs on the GUI thread, which nothing blocks (broker calls run on a worker and post
// their answer back).
//
// Applying: pages only call setDirty; the frame applies every activated page in tab order, dirty or not,
// and again those a broadcast dirtied. A store write that fails goes through storeFailed(hr): one message
// box, the page stays dirty and Apply answers E_FAIL, so the frame stays open on it. Cancel or close: each
// page's Deactivate undoes its unapplied edits.
//
// Look and help: onInitDialog gives the page the tab background (ETDT_ENABLETAB); Help opens the help
// document "RA4Zozi\RA4Zozi.htm" at the page's anchor; onHelp shows a control's topic; a page that wants
// the frame's "?" button calls frame()->setContextHelp(true).
//
// Messages between pages: config/PageMessages.h, sent with frame()->broadcast.
#include "platform/ui/Frame.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/PropertyPageBase.h"
#include "shared/HelpDisplay.h"
#include "shared/PageMessages.h"
#include "shared/ThemedDlg.h"

#include <string>
#include <string_view>

namespace kf::config {

// The help document every configuration page opens.
inline constexpr std::string_view kPageHelpDocument = "RA4Zozi\\RA4Zozi.htm";

template <typename T, typename... Extra>
class ConfigurePage : public kf::ui::PropertyPageBase<T, true, Extra...>, public CThemedDlg {
    using Base = kf::ui::PropertyPageBase<T, true, Extra...>;

public:
    // Creates a page. An outer object may aggregate it only when its class says so by a member
    // "static constexpr bool kMayBeAggregated = true" (as its registration does); other pages answer
    // CLASS_E_NOAGGREGATION.
    static HRESULT createInstance(IUnknown* outer, const IID& iid, void** object) noexcept
    {
        if (outer && !mayBeAggregated()) {
            if (!object) return E_POINTER;
            *object = nullptr;
            return CLASS_E_NOAGGREGATION;
        }
        return Base::createInstance(outer, iid, object);
    }

    // anchor: the page's place in the help document.
    ConfigurePage(kf::ui::DialogTemplate dialogTemplate, kf::ui::PageResources resources, std::string anchor)
        : Base(std::move(dialogTemplate), resources), m_anchor(std::move(anchor)) {}

    // The first object that answers I, with a reference; null when none does.
    template <typename I> ComPtr<I> findObject() const
    {
        for (const ComPtr<IUnknown>& object : this->objects()) {
            ComPtr<I> found;
            if (object && SUCCEEDED(object->QueryInterface(I::iid, found.putVoid())) && found) return found;
        }
        return {};
    }

    // A store write of the page failed with hr: tells the user once per failure, keeps the page dirty
    // and makes the current Apply answer E_FAIL.
    void storeFailed(HRESULT hr)
    {
        m_storeFailure = hr;
        this->setDirty(true);
        kf::ui::messageBox(this->window(), "The settings could not be saved (" + kf::core::messageForHResult(hr) + ").",
                           this->window().text(), kf::ui::MB_OK | kf::ui::MB_ICONERROR);
    }

    // IPropertyPage: the page's own applyPage runs; a store failure during it keeps the frame open.
    HRESULT Apply() override
    {
        m_storeFailure = S_OK;
        const HRESULT hr = applyPage();
        if (FAILED(m_storeFailure)) return E_FAIL;
        return hr;
    }
    HRESULT Help(std::string_view /*helpDirectory*/) override
    {
        return kf::shared::ShowHelpTopic(kPageHelpDocument, m_anchor) ? S_OK : E_FAIL;
    }

protected:
    // What Apply stores; S_OK by default.
    virtual HRESULT applyPage() { return S_OK; }
    bool onInitDialog() override
    {
        EnableThemeDialogTexture(this->window(), kf::ui::ETDT_ENABLETAB);
        return true;
    }
    // The help topic of a control; 0 when it has none.
    virtual unsigned helpTopic(int /*controlId*/) const { return 0; }
    bool onHelp(const kf::ui::HelpInfo& info) override
    {
        const unsigned topic = helpTopic(info.controlId);
        return topic != 0 && kf::shared::ShowContextHelpPopup(info, topic);
    }

private:
    static constexpr bool mayBeAggregated()
    {
        if constexpr (requires { T::kMayBeAggregated; }) return T::kMayBeAggregated;
        else return false;
    }

    std::string m_anchor;
    HRESULT m_storeFailure = S_OK;
};

} // namespace kf::config
