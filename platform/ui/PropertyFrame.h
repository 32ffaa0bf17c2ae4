#pragma once
// PropertyFrame: the tabbed frame that shows property pages and applies them (our own frame, in place of
// the system's property frame). The rules it keeps, which the pages rely on:
//  - pages are created by class id (a class that cannot be created is left out), then given the site and
//    the objects; each tab is titled from the page's info; the page area is as large as the largest page,
//    and a narrower page's controls are spread across the area's width when it is activated;
//  - the first page shown is the one objects[0] names through IPerPropertyBrowsing::MapPropertyToPage of
//    the initial property, else the first;
//  - a page is activated the first time its tab is shown and then shown with SW_SHOWNORMAL; changing tabs
//    hides the old page (SW_HIDE) and shows the new (SW_SHOW); page windows live until the frame ends;
//  - Apply is enabled while an activated page is dirty, looked at again on every OnStatusChange;
//  - OK and Apply apply every activated page in tab order; a failure stops the pass, brings that page to
//    the front and keeps the frame open; pages that are dirty again after a clean pass are applied again,
//    up to three passes; OK then deactivates the pages and ends with IDOK;
//  - Cancel and closing the window deactivate every activated page and end with IDCANCEL;
//  - Help calls the current page's Help when its info names a help file; keys go to the current page's
//    TranslateAccelerator first (S_OK consumes them), then to the focused control (F1 asks for help on
//    it, Escape cancels, Enter presses the focused button or OK).
// Everything runs on the GUI thread.
#include "platform/com/ComPtr.h"
#include "platform/ui/Frame.h"
#include "platform/ui/PropertyPage.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kf::ui {

// Creates a page object by class id; a failure leaves the page out of the frame.
using PageFactory = std::function<HRESULT(const CLSID& clsid, ComPtr<IPropertyPage>& page)>;

// The frame's parameters, as a caller of OleCreatePropertyFrameIndirect gives them.
struct PropertyFrameParams {
    Window owner;
    Point position;                 // top-left corner, in the owner's client coordinates (screen without owner)
    std::string caption;
    std::vector<ComPtr<IUnknown>> objects;
    std::vector<CLSID> pages;
    LCID locale = 0;
    DISPID initialProperty = 0;
};

class PropertyFrame final : public Frame {
public:
    // Without a factory, pages are created in-process through the component layer's class table
    // (CoCreateInstance with CLSCTX_INPROC_SERVER).
    explicit PropertyFrame(PropertyFrameParams params, PageFactory factory = {});
    ~PropertyFrame();
    PropertyFrame(const PropertyFrame&) = delete;
    PropertyFrame& operator=(const PropertyFrame&) = delete;

    // Builds the window and the pages and shows the first page; the frame stays hidden. S_OK, or the
    // error that kept the frame from being built.
    HRESULT create();
    // Shows the frame and runs it modally through the modal runner; IDOK or IDCANCEL. Creates it first
    // when needed; -1 when it cannot be created, or when the runner could not show it (the frame is then
    // cancelled: its activated pages are deactivated).
    int run();
    bool isOpen() const;
    int result() const; // -1 while open

    // The frame as the user drives it.
    int pageCount() const;
    int currentPage() const;
    std::string tabTitle(int index) const;
    void selectPage(int index);                 // a click on a tab
    void pressOk();
    void pressCancel();
    void pressApply();
    void pressHelp();
    void enterHelpMode();                       // the context-help button
    bool isApplyEnabled() const;
    bool isOkEnabled() const;
    bool isCancelEnabled() const;
    bool isHelpEnabled() const;
    bool areTabsEnabled() const;
    bool isContextHelpShown() const;
    ComPtr<IPropertyPage> page(int index) const;
    // The window the pages live in (their parent).
    Window pageArea() const;

    // Frame
    bool apply() override;
    void enableOk(bool enabled) override;
    void enableCancel(bool enabled) override;
    void enableTabs(bool enabled) override;
    std::string caption() const override;
    void setCaption(std::string_view caption) override;
    void centreOnWorkArea() override;
    void setContextHelp(bool shown) override;
    void broadcast(unsigned message, WPARAM wParam, LPARAM lParam) override;
    void close(int result) override;
    Window window() const override;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// Opens a frame with the parameters and runs it modally (OleCreatePropertyFrameIndirect); S_OK once the
// frame has closed, the error that kept it from being built, or
// HRESULT_FROM_WIN32(ERROR_REQUIRES_INTERACTIVE_WINDOWSTATION) at once when it cannot be shown (no display).
HRESULT showPropertyFrame(const PropertyFrameParams& params, const PageFactory& factory = {});

} // namespace kf::ui
