#pragma once
// PropertyPageBase<T>: a property page written as a Dialog, with the framework's defaults for every
// IPropertyPage method, so a page states only what differs. T is the page class (it derives from
// PropertyPageBase<T>); its template must be a kChild template. The page is a component object of the
// component layer's object base: kAggregatable lets an outer object aggregate it, and Extra lists further
// interfaces of the page class.
//
// Defaults: the page info comes from the template's size and the title, help-file and doc-string ids
// of the page's string table; Activate creates the window in the frame's page area and moves it into the
// rectangle; Deactivate destroys it; Show shows or hides it (E_UNEXPECTED without a window); Move moves
// it; IsPageDirty answers the dirty flag; SetObjects keeps the objects; Apply answers S_OK; Help fails
// with E_OUTOFMEMORY when the page has no help file and otherwise opens that file of the help directory
// the frame names;
// TranslateAccelerator hands the key to the dialog's translateAccelerator; a replacement key it names
// goes back in the message's wParam.
//
// Objects come from T::createInstance (the create function of the module's class table) or T::make(...)
// and die with their last Release. Their methods run on the GUI thread.
#include "platform/core/StringTable.h"
#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/PropertyPage.h"

#include <string>
#include <vector>

namespace kf::ui {

// The string ids of a page's info.
struct PageResources {
    unsigned titleId = 0;
    unsigned helpFileId = 0;
    unsigned docStringId = 0;
    DWORD helpContext = 0;
};

namespace detail {
// The text of a string id in the calling module's string table ("" for id 0 or a missing id). Inline, so
// that it is compiled into the page's own module and reads that module's table.
inline std::string pageString(unsigned id)
{
    if (id == 0) return {};
    return kf::core::StringTable::forThisModule().text(id).value_or(std::string());
}
// Opens a help file ("\" or "/" between folders) of the help folder; E_FAIL when it is not there.
HRESULT openHelpFile(std::string_view helpFolder, const std::string& file);
} // namespace detail

template <typename T, bool kAggregatable = false, typename... Extra>
class PropertyPageBase : public kf::com::ObjectBase<T, kAggregatable, IPropertyPage, Extra...>, public Dialog {
public:
    PropertyPageBase(DialogTemplate dialogTemplate, PageResources resources)
        : Dialog(std::move(dialogTemplate)), m_resources(resources) {}

    // IPropertyPage
    HRESULT SetPageSite(IPropertyPageSite* site) override
    {
        m_site = site;
        return S_OK;
    }
    HRESULT Activate(const Window& parent, const Rect* rect, BOOL /*modal*/) override
    {
        if (!rect) return E_POINTER;
        if (!create(parent)) return E_FAIL;
        window().move(*rect);
        return S_OK;
    }
    HRESULT Deactivate() override
    {
        destroyWindow();
        return S_OK;
    }
    HRESULT GetPageInfo(PROPPAGEINFO* info) override
    {
        if (!info) return E_POINTER;
        info->size = dialogUnits().toPixels(dialogTemplate().cx, dialogTemplate().cy);
        info->pszTitle = pageString(m_resources.titleId);
        info->pszHelpFile = pageString(m_resources.helpFileId);
        info->pszDocString = pageString(m_resources.docStringId);
        info->dwHelpContext = m_resources.helpContext;
        return S_OK;
    }
    HRESULT SetObjects(ULONG count, IUnknown** objects) override
    {
        if (count > 0 && !objects) return E_POINTER;
        m_objects.clear();
        for (ULONG i = 0; i < count; ++i) m_objects.emplace_back(objects[i]);
        return S_OK;
    }
    HRESULT Show(unsigned showCommand) override
    {
        if (!isWindow()) return E_UNEXPECTED;
        window().show(static_cast<int>(showCommand));
        return S_OK;
    }
    HRESULT Move(const Rect* rect) override
    {
        if (!rect) return E_POINTER;
        if (!isWindow()) return E_UNEXPECTED;
        window().move(*rect);
        return S_OK;
    }
    HRESULT IsPageDirty() override { return m_dirty ? S_OK : S_FALSE; }
    HRESULT Apply() override { return S_OK; }
    HRESULT Help(std::string_view helpDirectory) override
    {
        const std::string file = pageString(m_resources.helpFileId);
        if (file.empty()) return E_OUTOFMEMORY;
        return detail::openHelpFile(helpDirectory, file);
    }
    HRESULT TranslateAccelerator(MSG* message) override
    {
        if (!message) return E_POINTER;
        KeyMessage key;
        key.message = message->message;
        key.key = static_cast<unsigned>(message->wParam);
        if (translateAccelerator(key)) return S_OK;
        if (key.replacement != 0) message->wParam = key.replacement;
        return S_FALSE;
    }

    // Marks the page dirty or clean; the page site hears of it only when the state changes (DIRTY and
    // VALIDATE when marked, CLEAN when cleared), and not at all when tellSite is false.
    void setDirty(bool dirty, bool tellSite = true)
    {
        if (m_dirty == dirty) return;
        m_dirty = dirty;
        if (tellSite && m_site)
            m_site->OnStatusChange(dirty ? PROPPAGESTATUS_DIRTY | PROPPAGESTATUS_VALIDATE : PROPPAGESTATUS_CLEAN);
    }
    bool isDirty() const { return m_dirty; }
    IPropertyPageSite* pageSite() const { return m_site.get(); }
    const std::vector<ComPtr<IUnknown>>& objects() const { return m_objects; }
    const PageResources& pageResources() const { return m_resources; }

protected:
    // The text of one of the page's string ids; a page with its own string source overrides it.
    virtual std::string pageString(unsigned id) const { return detail::pageString(id); }

private:
    PageResources m_resources;
    ComPtr<IPropertyPageSite> m_site;
    std::vector<ComPtr<IUnknown>> m_objects;
    bool m_dirty = false;
};

} // namespace kf::ui
