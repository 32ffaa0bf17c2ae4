#pragma once
// The open-documents link's transfer: every document of a job opened with its type's default program,
// each outcome told in one line of the job log.
#include "links/viewer/DocumentOpener.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::viewer {

// The module whose string table holds the link's texts.
inline constexpr const char* kViewerLinkModule = "ViewerLink";

// The job log line of a document's outcome, from the link's string table (a missing text reads as the
// empty text): the document's path as given, its extension as documentExtension gives it, and for any
// other start failure the start's error code.
std::string outcomeText(const OpenOutcome& outcome, const std::filesystem::path& document);

// Opens each document in turn with opener and hands each outcome's line to logLine; a document that
// does not open does not keep the next ones from opening. S_OK when every document opened, else E_FAIL.
HRESULT openDocuments(DocumentOpener& opener, const std::vector<std::string>& documents,
                      const std::function<void(std::string_view)>& logLine);

} // namespace kf::viewer
