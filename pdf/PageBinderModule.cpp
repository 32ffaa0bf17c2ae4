// The PDF writer's plug-in module.
#include "pdf/CPDFConverter.h"
#include "platform/com/Module.h"

namespace {

// The "Apartment" model suits a converter without locks: COM brings calls from other apartments to
// the thread that owns the object. The versioned and the plain ProgID both name this one class.
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_PDFConverter, .progId = "Tarvik.PDF.Converter.1",
     .versionIndependentProgId = "Tarvik.PDF.Converter", .description = "PDFConverter Class",
     .threadingModel = "Apartment", .create = &kf::pdf::CPDFConverter::createInstance},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses,
                                       .appId = makeGuid("6E8BCC9F-B56E-4D38-A728-A428D6F494E4"),
                                       .appName = "PageBinder"};

} // namespace

KF_COM_MODULE(kServer)
