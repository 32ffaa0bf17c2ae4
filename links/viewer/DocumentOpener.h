#pragma once
// Opening scanned documents with the desktop's default program of their file type, one document at a
// time, and the text that tells each document's outcome.
#include "platform/core/HResult.h"
#include "platform/shell/DesktopEntry.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kf::viewer {

// The ids of the link's texts (its string table) that tell a document's outcome.
enum OpenText : unsigned {
    kTextAssociationBroken = 1003,  // the default entry is absent, hidden or its command cannot be read
    kTextNoAssociation = 1004,      // no type, or no default program for it
    kTextAccessDenied = 1005,       // the document or its program may not be opened
    kTextNotFound = 1006,           // no such document
    kTextOutOfMemory = 1007,        // the program could not start for want of memory or processes
    kTextOtherError = 1008,         // any other start failure
    kTextOpened = 1009,
};

struct OpenOutcome {
    OpenText text = kTextOtherError;
    HRESULT startResult = S_OK;  // the failed start's error, for kTextOtherError's "Error %d"
    bool opened() const { return text == kTextOpened; }
};

// The extension of a document for the texts: from the file name's last full stop, upper-cased (".PDF");
// empty when the name has none.
std::string documentExtension(const std::filesystem::path& path);

class DocumentOpener {
public:
    // Starts an entry with files; startEntry unless a test puts its own in.
    using EntryStarter = std::function<HRESULT(const shell::DesktopEntry&, const std::vector<std::filesystem::path>&)>;
    explicit DocumentOpener(EntryStarter starter = {});

    // Opens one document with the default entry of its type. A failed bitmap (".bmp" in any case) is
    // tried with the other entries that open "image/bmp" before it counts as failed. The default entry of
    // each type is asked once per opener, that is once per transfer.
    OpenOutcome open(const std::filesystem::path& document);

private:
    OpenOutcome openWithDefault(const std::filesystem::path& document);
    std::optional<std::string> defaultEntryId(const std::string& type);
    OpenOutcome start(const shell::DesktopEntry& entry, const std::filesystem::path& document);

    EntryStarter m_starter;
    std::map<std::string, std::optional<std::string>> m_defaults;  // type -> default entry id
};

} // namespace kf::viewer
