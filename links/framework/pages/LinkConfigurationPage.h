#pragma once
// LinkConfigurationPage<T>: the configuration page of a framework link, shown by the configuration sheet
// among the scan configuration's pages. T (deriving from it) states the link's controls and values:
//
//   loadSettings(key)   fills the page from the configuration's link key
//   setDefaults()       fills the page for a configuration without link settings
//   commitFields()      commits the edits as their focus-loss checks do; false when one is refused
//                       (its balloon shown), which keeps the frame open
//   settingsValues()    the values Apply writes (may throw HResultError, before anything is written)
//   saved()             after a write
//   helpTopic(id)       a control's context-help topic, 0 for none
//   commitOnEnter()     what Enter commits before the frame presses OK (nothing by default: OK's Apply
//                       commits every field, and a refusal there keeps the frame open)
//
// Activate finds (or names) the configuration's key with GetConfigurationKey, creates the dialog and loads
// from the key, or shows the defaults when the key does not open. Apply of a dirty page writes all values
// as one change, then marks the configuration (HasLinkConfig 1, KFCNFGFLAG_SAVE). A dirty page without a
// key, or whose write fails, reports the failure once and answers E_FAIL: the frame stays open and the
// record and the key stay as they were.
//
// F1 opens the page's help topic (also through Help, which then focuses firstControl); a help request
// from anywhere else shows the control's context-help pop-up. Edits select their whole text on focus
// unless the page's selectsAllOnFocus says otherwise.
#include "links/framework/pages/ConfigurationKey.h"
#include "platform/core/HResult.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/PropertyPageBase.h"
#include "settings/TreeTransfer.h"
#include "shared/ConfigurePage.h"
#include "shared/HelpDisplay.h"
#include "shared/ThemedDlg.h"

#include <exception>
#include <string>
#include <vector>

namespace kf::links::pages {

template <typename T> class LinkConfigurationPage : public kf::ui::PropertyPageBase<T, true>, public CThemedDlg {
    using Base = kf::ui::PropertyPageBase<T, true>;

public:
    LinkConfigurationPage(kf::ui::DialogTemplate dialogTemplate, kf::ui::PageResources resources, std::string anchor,
                          int firstControl)
        : Base(std::move(dialogTemplate), resources), m_anchor(std::move(anchor)), m_firstControl(firstControl) {}

    HRESULT Activate(const kf::ui::Window& parent, const kf::ui::Rect* rect, BOOL modal) override
    {
        const ConfigurationKey key = GetConfigurationKey(this->objects());
        const HRESULT hr = Base::Activate(parent, rect, modal);
        if (FAILED(hr)) return hr;
        std::optional<kf::registry::Key> opened;
        if (!key.empty()) opened = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, key.path);
        if (opened) loadSettings(*opened);
        else setDefaults();
        this->setDirty(false, false);
        return S_OK;
    }

    HRESULT Apply() override
    {
        if (!this->isDirty()) return S_OK;
        if (!commitFields()) return E_FAIL;
        const ConfigurationKey key = GetConfigurationKey(this->objects());
        if (key.empty() || !key.configuration) return storeFailed(E_UNEXPECTED);
        const std::size_t cut = key.path.rfind('\\');
        try {
            const std::vector<kf::registry::Value> values = settingsValues();
            kf::settings::writeKeyAtomically(std::string_view(key.path).substr(0, cut),
                                             std::string_view(key.path).substr(cut + 1), values);
        } catch (const kf::core::HResultError& e) {
            return storeFailed(e.hresult());
        } catch (const std::exception&) {
            return storeFailed(E_FAIL);
        }
        key.configuration->HasLinkConfig = 1;
        key.configuration->flags |= KFCNFGFLAG_SAVE;
        this->setDirty(false);
        saved();
        return S_OK;
    }

    HRESULT Help(std::string_view /*helpDirectory*/) override
    {
        const bool shown = kf::shared::ShowHelpTopic(kf::config::kPageHelpDocument, m_anchor);
        if (this->isWindow()) this->item(m_firstControl).setFocus();
        return shown ? S_OK : E_FAIL;
    }

    HRESULT TranslateAccelerator(MSG* message) override
    {
        if (message && message->message == kf::ui::WM_KEYDOWN) {
            if (message->wParam == kf::ui::VK_F1) m_f1 = true;
            else if (message->wParam == kf::ui::VK_RETURN) commitOnEnter();
        }
        return Base::TranslateAccelerator(message);
    }

    const std::string& anchor() const { return m_anchor; }

protected:
    virtual void loadSettings(const kf::registry::Key& key) = 0;
    virtual void setDefaults() = 0;
    virtual bool commitFields() = 0;
    virtual std::vector<kf::registry::Value> settingsValues() = 0;
    virtual void saved() {}
    virtual unsigned helpTopic(int /*controlId*/) const { return 0; }
    virtual void commitOnEnter() {}

    // A write that did not happen: told once, the page stays dirty, Apply answers E_FAIL.
    HRESULT storeFailed(HRESULT hr)
    {
        kf::ui::messageBox(this->window(), "The settings could not be saved (" + kf::core::messageForHResult(hr) + ").",
                           this->window().text(), kf::ui::MB_OK | kf::ui::MB_ICONERROR);
        return E_FAIL;
    }

    bool onInitDialog() override
    {
        EnableThemeDialogTexture(this->window(), kf::ui::ETDT_ENABLETAB);
        return true;
    }
    bool onHelp(const kf::ui::HelpInfo& info) override
    {
        if (m_f1) {
            m_f1 = false;
            return kf::shared::ShowHelpTopic(kf::config::kPageHelpDocument, m_anchor);
        }
        const unsigned topic = helpTopic(info.controlId);
        return topic != 0 && kf::shared::ShowContextHelpPopup(info, topic);
    }
    // Whether an edit selects its whole text when it gains the focus (every edit by default).
    virtual bool selectsAllOnFocus(int /*controlId*/) const { return true; }
    // Edits select their whole text when they gain the focus; derived pages call this first.
    void onCommand(int id, int code) override
    {
        if (code == kf::ui::EN_SETFOCUS && selectsAllOnFocus(id)) {
            if (const auto* control = findEdit(id)) const_cast<kf::ui::Edit*>(control)->setSel(0, -1);
        }
    }

private:
    const kf::ui::Edit* findEdit(int id)
    {
        for (const auto& c : this->dialogTemplate().controls)
            if (c.id == id && c.kind == kf::ui::ControlKind::Edit) return &this->edit(id);
        return nullptr;
    }

    std::string m_anchor;
    int m_firstControl;
    bool m_f1 = false;
};

} // namespace kf::links::pages
