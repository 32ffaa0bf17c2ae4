#pragma once
// ScanConfigPage<T>: the base of the pages of the scan configuration sheet. The sheet's objects reach
// one settings store; the page edits the store's active configuration in place and never stores it (the
// configuration editor does). The base finds that record, shows the sheet's caption and help button,
// keeps the changed/dirty rule of a locked configuration and tells the other pages after an Apply.
#include "config/ConfigureState.h"
#include "config/ScanPageShow.h"
#include "interfaces/IKeyfoldConfig.h"
#include "platform/core/StringTable.h"
#include "shared/ConfigurePage.h"

namespace kf::config {

template <typename T> class ScanConfigPage : public ConfigurePage<T> {
public:
    using ConfigurePage<T>::ConfigurePage;

    // Shown normally (SW_SHOWNORMAL, SW_SHOW), the page gives the frame its caption and its help button.
    HRESULT Show(unsigned command) override { return ShowScanConfigPage(*this, command); }

    // A text of the Configure module's string table; "NULL" for a missing id.
    static std::string moduleText(unsigned id)
    {
        return kf::core::StringTable::forModule("Configure").text(id).value_or(std::string("NULL"));
    }

protected:
    // The store's active configuration: the first object that answers IKeyfoldConfig and gives one.
    // Null when none does; the record belongs to the store and lives while the sheet is open.
    _KFCONFIG* findActiveConfig()
    {
        for (const ComPtr<IUnknown>& object : this->objects()) {
            ComPtr<IKeyfoldConfig> store;
            if (!object || FAILED(object->QueryInterface(IKeyfoldConfig::iid, store.putVoid())) || !store) continue;
            _KFCONFIG* config = nullptr;
            if (SUCCEEDED(store->GetActiveConfig(&config)) && config) {
                m_store = store;
                m_config = config;
                return config;
            }
        }
        return nullptr;
    }
    _KFCONFIG* config() const { return m_config; }
    IKeyfoldConfig* store() const { return m_store.get(); }

    // Records whether the page has changes. While the configuration carries both PRELOCK and LOCK the
    // page reports itself clean, so the frame's Apply button stays off; OK still applies it.
    void MarkChanged(bool changed)
    {
        m_changed = changed;
        const bool held = m_config && (m_config->flags & KFCNFGFLAG_PRELOCK) && (m_config->flags & KFCNFGFLAG_LOCK);
        this->setDirty(held ? false : changed);
    }
    bool isChanged() const { return m_changed; }
    void setChanged(bool changed) { m_changed = changed; }

    // An Apply that wrote into the record: the editor stores it after the sheet.
    static void markPageApplied() { configureState().PageApplied = true; }
    // Tells every page of the frame that a scan configuration page applied.
    void notifyConfigChange()
    {
        if (kf::ui::Frame* frame = this->frame()) frame->broadcast(WM_NOTIFYCONFIGCHANGE, 0, 0);
    }

private:
    ComPtr<IKeyfoldConfig> m_store;
    _KFCONFIG* m_config = nullptr;
    bool m_changed = false;
};

} // namespace kf::config
