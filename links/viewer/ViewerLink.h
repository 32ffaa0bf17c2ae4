#pragma once
// The open-documents link, "Open Scanned Document(s)": every document of a job opened with the program
// the desktop associates with its type, as a double-click would. It has no settings and no pages; its
// key below the broker's container is made and left empty. It keeps a job log of its own: one line per
// document, the result line with the number of documents.
#include "links/framework/LinkBase.h"
#include "links/framework/LinkTransfer.h"

namespace kf::links {

struct ViewerLinkTraits {
    static constexpr const char* name = "Open Scanned Document(s)";
    static constexpr const char* extensions = "BMP,TIF,GIF,PNG,JPG,JP2,TXT,DOC,CSV,PDF,SPDF,IPDF,XLS,RTF,HTML";
    static constexpr const char* subkey = "\\Open Scanned Documents Link";
    static constexpr const char* agent = "";  // none: the documents' own programs open them
    static constexpr const char* jobFilePrefix = "";
    static constexpr auto jobFileLayout = JobFileLayout::Application;
    static constexpr const char* resourceModule = "ViewerLink";
    static constexpr unsigned icon = 201;  // the link's picture in the broker's list
    static constexpr unsigned agentNotFoundText = 0;
    static constexpr unsigned agentNotFoundCaption = 0;
    static constexpr ULONG typeFlags = 0xF005;  // no preferences
    static constexpr CLSID propertiesPage{};
    static constexpr CLSID configurationPage{};
    static constexpr auto variant = LinkVariant::Older;
    // The job log's helper name and result texts, as the module's string table has them (1010, 1001, 1002).
    static constexpr const char* logHelperText = "Open Scanned Document(s)";
    static constexpr const char* successText = "The scanned document(s) was/were all opened successfully.";
    static constexpr const char* failureText = "At least one of the scanned documents failed to open. See the log for more details.";
    static constexpr CLSID clsid = makeGuid("A8618ADF-3479-40BD-89F8-BC0AD54A03AE");
    static constexpr GUID appId = makeGuid("9BDBD380-511B-464C-8E59-38192A463463");
    static constexpr const char* appName = "ViewerLink";
    static constexpr const char* progId = "TrvKF4.ViewerLinkWizard.1";
    static constexpr const char* versionIndependentProgId = "TrvKF4.ViewerLinkWizard";
    static constexpr const char* description = "ViewerLinkWizard Class";

    // Opens each document of the job in turn, logging each outcome; the count stays the number of
    // documents, opened or not. E_FAIL when any document did not open.
    static HRESULT transfer(LinkTransfer& transfer);
};

} // namespace kf::links
