#pragma once
// The automation objects of the OmniPage desktop application as the RecogBridge modules drive them: the
// application, its document, the export converter collection and one converter, and the progress events
// the document fires while it recognises and exports. Each object offers only the operations the bridges
// call. OmniPage 14 and 15 share one set of interface ids and OmniPage 12 has its own; the operations are
// the same, so each object is one set of methods with a leaf interface per id.
//
// A status is a 32-bit out value: 0 is success. Objects handed back (document, collection, converter) come
// as IUnknown and are asked for their interface by the caller.
#include "platform/com/ConnectionPoint.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

#include <cstdint>

namespace kf::ocr {

struct IOPApplicationMethods : IUnknown {
    // The application's document object; text names the caller.
    virtual HRESULT GetDocument(const BSTR& text, IUnknown** document) = 0;
};

struct IOPDocumentMethods : IUnknown {
    // Begins a new, empty document.
    virtual HRESULT NewDocument(LONG* status) = 0;
    // Puts the document into unattended automation (1) before its first use.
    virtual HRESULT SetAutomationMode(std::int16_t mode) = 0;
    // Adds the page image file (loaded by its content) to the document.
    virtual HRESULT LoadImage(const BSTR& file, LONG* status) = 0;
    // Recognises the pages loaded since the last recognition; fires page and percent events meanwhile.
    virtual HRESULT Recognize(LONG mode, LONG* status) = 0;
    // Shows (non-zero) or hides the application's window; the last step of starting the engine.
    virtual HRESULT SetVisible(std::int16_t visible) = 0;
    // Chooses the export converter by its name (a VARIANT holding a BSTR).
    virtual HRESULT SelectConverter(const VARIANT& name) = 0;
    // The export converter collection.
    virtual HRESULT GetConverters(IUnknown** converters) = 0;
    // Writes the whole document with the chosen converter to file; fires export events meanwhile.
    virtual HRESULT Export(const BSTR& file, LONG* status) = 0;
    // Loads or saves the engine settings from or into the settings file.
    virtual HRESULT LoadSettings(const BSTR& file, LONG* value) = 0;
    virtual HRESULT SaveSettings(const BSTR& file, LONG* value) = 0;
    // Shows the engine's options dialog at the given page.
    virtual HRESULT ShowOptionsDialog(LONG page) = 0;
};

struct IOPConvertersMethods : IUnknown {
    virtual HRESULT GetCount(LONG* count) = 0;
    // The converter at index (a VARIANT of type 32-bit integer, from 0).
    virtual HRESULT GetItem(const VARIANT& index, IUnknown** converter) = 0;
};

struct IOPConverterMethods : IUnknown {
    virtual HRESULT GetName(BSTR* name) = 0;
    virtual HRESULT GetExtension(BSTR* extension) = 0;
};

// The document's progress events, in their order: stage, percent (cancel answers 1 to stop), page, end.
// Every event answers S_OK, except a percent event that reports an earlier cancellation (S_FALSE).
struct IOPProgressMethods : IUnknown {
    virtual HRESULT StageChanged(LONG stage) = 0;
    virtual HRESULT PercentDone(LONG step, LONG percent, LONG* cancel) = 0;
    virtual HRESULT PageChanged(LONG page) = 0;
    virtual HRESULT Finished(LONG end) = 0;
};

// OmniPage 14 and 15.
struct IOPApplication14 : IOPApplicationMethods {
    static constexpr IID iid = makeGuid("3FE73DD6-D3CB-4224-8D70-2E8F0D0F7BBA");
};
struct IOPDocument14 : IOPDocumentMethods {
    static constexpr IID iid = makeGuid("DDD0CB9C-F207-4CC5-8207-30FE756F4511");
};
struct IOPConverters14 : IOPConvertersMethods {
    static constexpr IID iid = makeGuid("7B6598CD-D0F4-4FEF-B82A-94517D03706C");
};
struct IOPConverter14 : IOPConverterMethods {
    static constexpr IID iid = makeGuid("95AC3C81-64DB-44B8-92BB-50FD615C9A33");
};
struct _DOPProgress : IOPProgressMethods {
    static constexpr IID iid = makeGuid("1470DB17-A578-4B77-AE60-A1D276AE9E9C");
};

// OmniPage 12.
struct IOPApplication12 : IOPApplicationMethods {
    static constexpr IID iid = makeGuid("169CE02F-E786-4939-A6BC-B5F62D2F09AF");
};
struct IOPDocument12 : IOPDocumentMethods {
    static constexpr IID iid = makeGuid("29879938-02AD-46E8-80D3-A8E7494A67FB");
};
struct IOPConverters12 : IOPConvertersMethods {
    static constexpr IID iid = makeGuid("FA171E68-8E90-4F5F-9320-9FB7DF22D1AE");
};
struct IOPConverter12 : IOPConverterMethods {
    static constexpr IID iid = makeGuid("9E31809D-559B-4B4C-A51D-3B834EFF2649");
};
struct IOPProgress : IOPProgressMethods {
    static constexpr IID iid = makeGuid("B7868728-2641-4BFC-B160-55BE16BB7A6A");
};

// The application classes, each a single-use local server of its own process.
constexpr CLSID CLSID_OmniPage14 = makeGuid("3F0F82AC-41F4-4BD9-8B9A-AA3376AE07E0");
constexpr CLSID CLSID_OmniPage15 = makeGuid("899BB9A8-C92B-4373-98C4-10E8AB297DCA");
constexpr CLSID CLSID_OmniPage12 = makeGuid("5FFBB34D-C845-4903-AF34-5D036B0E0A6E");

// Registers the bus remoting of every interface above and of the connection points (each process that
// uses them calls it first).
void registerOmniPageRemoting();

} // namespace kf::ocr
