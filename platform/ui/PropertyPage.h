#pragma once
// The property page interfaces: a page shown in a property frame (IPropertyPage), the frame's side of
// it (IPropertyPageSite), and the object that says which page a frame opens on (IPerPropertyBrowsing).
// Pages are components, created by class id; the frame talks to them only through these interfaces.
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Messages.h"
#include "platform/ui/Window.h"

#include <string>
#include <string_view>
#include <vector>

namespace kf::ui {

using DISPID = LONG;
using LCID = DWORD;

// What a page tells the frame about itself: the tab title, its size in pixels, and its help.
struct PROPPAGEINFO {
    std::string pszTitle;
    Size size;
    std::string pszDocString;
    std::string pszHelpFile;  // empty: the page has no help file
    DWORD dwHelpContext = 0;
};

// A message as the frame's message loop hands it to a page (keys only): the message layer's MSG with the
// window it was meant for, WM_KEYDOWN / WM_KEYUP / WM_SYSKEYDOWN / WM_SYSKEYUP, the virtual key in wParam.
using ::MSG;

struct IPropertyPageSite : IUnknown {
    static constexpr IID iid = makeGuid("B196B28C-BAB4-101A-B69C-00AA00341D07");
    // PROPPAGESTATUS_DIRTY, PROPPAGESTATUS_VALIDATE, PROPPAGESTATUS_CLEAN.
    virtual HRESULT OnStatusChange(DWORD flags) = 0;
    virtual HRESULT GetLocaleID(LCID* locale) = 0;
    virtual HRESULT GetPageContainer(IUnknown** container) = 0;
    virtual HRESULT TranslateAccelerator(MSG* message) = 0;
};

struct IPropertyPage : IUnknown {
    static constexpr IID iid = makeGuid("B196B28D-BAB4-101A-B69C-00AA00341D07");
    virtual HRESULT SetPageSite(IPropertyPageSite* site) = 0;
    // Creates the page window as a child of parent, in rect (parent's client coordinates).
    virtual HRESULT Activate(const Window& parent, const Rect* rect, BOOL modal) = 0;
    virtual HRESULT Deactivate() = 0;
    virtual HRESULT GetPageInfo(PROPPAGEINFO* info) = 0;
    virtual HRESULT SetObjects(ULONG count, IUnknown** objects) = 0;
    virtual HRESULT Show(unsigned showCommand) = 0;
    virtual HRESULT Move(const Rect* rect) = 0;
    // S_OK when dirty, S_FALSE when not.
    virtual HRESULT IsPageDirty() = 0;
    virtual HRESULT Apply() = 0;
    virtual HRESULT Help(std::string_view helpDirectory) = 0;
    // S_OK when the page used the key.
    virtual HRESULT TranslateAccelerator(MSG* message) = 0;
};

struct IPerPropertyBrowsing : IUnknown {
    static constexpr IID iid = makeGuid("376BD3AA-3845-101B-84ED-08002B2EC713");
    virtual HRESULT GetDisplayString(DISPID property, std::string* text) = 0;
    virtual HRESULT MapPropertyToPage(DISPID property, CLSID* page) = 0;
    virtual HRESULT GetPredefinedStrings(DISPID property, std::vector<std::string>* strings, std::vector<DWORD>* cookies) = 0;
    virtual HRESULT GetPredefinedValue(DISPID property, DWORD cookie, VARIANT* value) = 0;
};

constexpr IID IID_IPropertyPage = IPropertyPage::iid;
constexpr IID IID_IPropertyPageSite = IPropertyPageSite::iid;
constexpr IID IID_IPerPropertyBrowsing = IPerPropertyBrowsing::iid;

} // namespace kf::ui
