/*
 * Carries the OmniPage automation calls between the bridge's process and the application's. Each
 * method has one descriptor, which the proxy passes to invoke and the registration lists again for
 * its interface. The descriptors name the shared method bases and the proxies are templates over
 * the interface, so one set serves the 14 and the 12 interfaces. Calls for applications, documents
 * and converters go from the bridge to the application; the progress interfaces go the other way,
 * to the bridge's sink. registerOmniPageRemoting has to run before a process makes or receives
 * such calls.
 */
#include "interfaces/OmniPageAutomation.h"
#include "platform/ipc/ConnectionPointRemoting.h"
#include "platform/ipc/Remoting.h"

namespace kf::ocr {
namespace {

using kf::ipc::Method;
using kf::ipc::Wait;

// The descriptor ties a member pointer to the method's name. Both ends have to use the same names,
// so renaming one here changes what goes between the processes.
const Method<&IOPApplicationMethods::GetDocument> kGetDocument{"GetDocument"};

const Method<&IOPDocumentMethods::NewDocument> kNewDocument{"NewDocument"};
const Method<&IOPDocumentMethods::SetAutomationMode> kSetAutomationMode{"SetAutomationMode"};
const Method<&IOPDocumentMethods::LoadImage> kLoadImage{"LoadImage"};
// Recognition and export last as long as the document's pages; the bridges bound them by the page count.
const Method<&IOPDocumentMethods::Recognize> kRecognize{"Recognize", {}, Wait::Long};
const Method<&IOPDocumentMethods::SetVisible> kSetVisible{"SetVisible"};
const Method<&IOPDocumentMethods::SelectConverter> kSelectConverter{"SelectConverter"};
const Method<&IOPDocumentMethods::GetConverters> kGetConverters{"GetConverters"};
const Method<&IOPDocumentMethods::Export> kExport{"Export", {}, Wait::Long};
const Method<&IOPDocumentMethods::LoadSettings> kLoadSettings{"LoadSettings"};
const Method<&IOPDocumentMethods::SaveSettings> kSaveSettings{"SaveSettings"};
// The dialog stays open until somebody answers it, so the call takes the long wait although it
// does no recognition.
const Method<&IOPDocumentMethods::ShowOptionsDialog> kShowOptionsDialog{"ShowOptionsDialog", {}, Wait::Long};

const Method<&IOPConvertersMethods::GetCount> kGetCount{"GetCount"};
const Method<&IOPConvertersMethods::GetItem> kGetItem{"GetItem"};
const Method<&IOPConverterMethods::GetName> kGetName{"GetName"};
const Method<&IOPConverterMethods::GetExtension> kGetExtension{"GetExtension"};

const Method<&IOPProgressMethods::StageChanged> kStageChanged{"StageChanged"};
const Method<&IOPProgressMethods::PercentDone> kPercentDone{"PercentDone"};
const Method<&IOPProgressMethods::PageChanged> kPageChanged{"PageChanged"};
const Method<&IOPProgressMethods::Finished> kFinished{"Finished"};

// The base class depends on I, so invoke has to be reached through this->; without it the name
// would not be found when the template is compiled. The document comes back as IUnknown, and the
// caller has to query it for the document interface it wants.
template <typename I> class ApplicationProxy final : public kf::ipc::Proxy<I> {
public:
    using kf::ipc::Proxy<I>::Proxy;
    HRESULT GetDocument(const BSTR& text, IUnknown** document) override { return this->invoke(kGetDocument, text, document); }
};

// Several calls answer twice: the HRESULT tells whether the call went through, and the LONG behind
// the pointer carries the application's own status. A recognition can return success and still
// report a cancelled or partial document there, so callers have to look at both.
template <typename I> class DocumentProxy final : public kf::ipc::Proxy<I> {
public:
    using kf::ipc::Proxy<I>::Proxy;
    HRESULT NewDocument(LONG* status) override { return this->invoke(kNewDocument, status); }
    HRESULT SetAutomationMode(std::int16_t mode) override { return this->invoke(kSetAutomationMode, mode); }
    HRESULT LoadImage(const BSTR& file, LONG* status) override { return this->invoke(kLoadImage, file, status); }
    HRESULT Recognize(LONG mode, LONG* status) override { return this->invoke(kRecognize, mode, status); }
    HRESULT SetVisible(std::int16_t visible) override { return this->invoke(kSetVisible, visible); }
    HRESULT SelectConverter(const VARIANT& name) override { return this->invoke(kSelectConverter, name); }
    HRESULT GetConverters(IUnknown** converters) override { return this->invoke(kGetConverters, converters); }
    HRESULT Export(const BSTR& file, LONG* status) override { return this->invoke(kExport, file, status); }
    HRESULT LoadSettings(const BSTR& file, LONG* value) override { return this->invoke(kLoadSettings, file, value); }
    HRESULT SaveSettings(const BSTR& file, LONG* value) override { return this->invoke(kSaveSettings, file, value); }
    HRESULT ShowOptionsDialog(LONG page) override { return this->invoke(kShowOptionsDialog, page); }
};

template <typename I> class ConvertersProxy final : public kf::ipc::Proxy<I> {
public:
    using kf::ipc::Proxy<I>::Proxy;
    HRESULT GetCount(LONG* count) override { return this->invoke(kGetCount, count); }
    HRESULT GetItem(const VARIANT& index, IUnknown** converter) override { return this->invoke(kGetItem, index, converter); }
};

template <typename I> class ConverterProxy final : public kf::ipc::Proxy<I> {
public:
    using kf::ipc::Proxy<I>::Proxy;
    HRESULT GetName(BSTR* name) override { return this->invoke(kGetName, name); }
    HRESULT GetExtension(BSTR* extension) override { return this->invoke(kGetExtension, extension); }
};

// Used on the application's side to reach the sink in the bridge. PercentDone has an out value,
// cancel, so the application needs the reply before it can tell whether to go on.
template <typename I> class ProgressProxy final : public kf::ipc::Proxy<I> {
public:
    using kf::ipc::Proxy<I>::Proxy;
    HRESULT StageChanged(LONG stage) override { return this->invoke(kStageChanged, stage); }
    HRESULT PercentDone(LONG step, LONG percent, LONG* cancel) override { return this->invoke(kPercentDone, step, percent, cancel); }
    HRESULT PageChanged(LONG page) override { return this->invoke(kPageChanged, page); }
    HRESULT Finished(LONG end) override { return this->invoke(kFinished, end); }
};

template <typename I> void registerApplication(const char* name)
{
    kf::ipc::registerInterface<I, ApplicationProxy<I>>(name, {&kGetDocument});
}
// A method added to the document needs three things here: a descriptor, an override in
// DocumentProxy and an entry in this list.
template <typename I> void registerDocument(const char* name)
{
    kf::ipc::registerInterface<I, DocumentProxy<I>>(
        name, {&kNewDocument, &kSetAutomationMode, &kLoadImage, &kRecognize, &kSetVisible, &kSelectConverter, &kGetConverters,
               &kExport, &kLoadSettings, &kSaveSettings, &kShowOptionsDialog});
}
template <typename I> void registerConverters(const char* name)
{
    kf::ipc::registerInterface<I, ConvertersProxy<I>>(name, {&kGetCount, &kGetItem});
}
template <typename I> void registerConverter(const char* name)
{
    kf::ipc::registerInterface<I, ConverterProxy<I>>(name, {&kGetName, &kGetExtension});
}
template <typename I> void registerProgress(const char* name)
{
    kf::ipc::registerInterface<I, ProgressProxy<I>>(name, {&kStageChanged, &kPercentDone, &kPageChanged, &kFinished});
}

} // namespace

// The connection point interfaces are registered too, because the bridge attaches its progress
// sink through IConnectionPoint on an object in the other process. The progress interface differs
// by generation: _DOPProgress goes with the 14 set and IOPProgress with the 12 set.
void registerOmniPageRemoting()
{
    kf::ipc::registerConnectionPointRemoting();
    registerApplication<IOPApplication14>("IOPApplication14");
    registerDocument<IOPDocument14>("IOPDocument14");
    registerConverters<IOPConverters14>("IOPConverters14");
    registerConverter<IOPConverter14>("IOPConverter14");
    registerProgress<_DOPProgress>("_DOPProgress");
    registerApplication<IOPApplication12>("IOPApplication12");
    registerDocument<IOPDocument12>("IOPDocument12");
    registerConverters<IOPConverters12>("IOPConverters12");
    registerConverter<IOPConverter12>("IOPConverter12");
    registerProgress<IOPProgress>("IOPProgress");
}

} // namespace kf::ocr
