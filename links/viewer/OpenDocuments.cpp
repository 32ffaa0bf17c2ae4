#include "links/viewer/OpenDocuments.h"

#include "platform/core/Format.h"
#include "platform/core/StringTable.h"

namespace kf::viewer {
namespace {

// The number "Error %d occurred." reports: the system's error code of a failed start.
std::int64_t errorNumber(HRESULT startResult)
{
    const DWORD code = win32FromHResult(startResult);
    return code != 0 ? static_cast<std::int64_t>(code) : static_cast<std::int64_t>(startResult);
}

} // namespace

std::string outcomeText(const OpenOutcome& outcome, const std::filesystem::path& document)
{
    const std::string text = kf::core::StringTable::forModule(kViewerLinkModule).text(outcome.text).value_or("");
    const std::string path = document.string();
    const std::string extension = documentExtension(document);
    std::vector<kf::core::FormatArg> inserts;
    switch (outcome.text) {
    case kTextAssociationBroken:
    case kTextNoAssociation:
    case kTextAccessDenied: inserts = {path, extension}; break;
    case kTextNotFound:
    case kTextOpened: inserts = {path}; break;
    case kTextOutOfMemory: inserts = {extension}; break;
    case kTextOtherError: inserts = {errorNumber(outcome.startResult)}; break;
    }
    // A text whose conversions do not fit its inserts is logged as it stands rather than lost.
    return kf::core::formatChecked(text, "sd", inserts).value_or(text);
}

HRESULT openDocuments(DocumentOpener& opener, const std::vector<std::string>& documents,
                      const std::function<void(std::string_view)>& logLine)
{
    HRESULT hr = S_OK;
    for (const std::string& document : documents) {
        const OpenOutcome outcome = opener.open(document);
        logLine(outcomeText(outcome, document));
        if (!outcome.opened()) hr = E_FAIL;
    }
    return hr;
}

} // namespace kf::viewer
