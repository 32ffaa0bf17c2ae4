#pragma once
// How the text application link hands a job's text to an application record: the text format code the
// broker's CopyText gets, which fetched files are held back, and the order in which the programs are
// started and the user is told of documents that could not be fetched.
#include "platform/core/HResult.h"
#include "platform/core/Types.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::applications {

// The text format code of a record: chosen by the last name of SupportedFormats (after the last ",", or
// the whole list), compared upper-cased: TXT 0xA0001, RTF 0xA0002, HTML 0xA0003, PDF 0xA0004, XLS 0xA0005,
// 123 0xA0006, DOC 0xA0007, anything else 0.
DWORD copyTextCode(std::string_view supportedFormats);

// Whether a fetched file is held back when empty files are not sent: it opens and is 0 bytes long. A file
// that does not open is handed over.
bool isHeldBack(const std::filesystem::path& file);

// One transfer of a text record.
struct TextTransfer {
    bool supportStacks = false; // one start for all files, else one per file
    bool sendEmptyFile = false;
    bool showMessages = false;
    // Fetches a document as text (the broker's CopyText): the file to hand over, or nothing on failure.
    std::function<std::optional<std::string>(const std::string& document)> fetch;
    // Starts the program with files; its result.
    std::function<HRESULT(const std::vector<std::string>& files)> start;
    // Tells the user that documents could not be fetched: one document (true) or several.
    std::function<void(bool oneDocument)> report;
};

// Hands the documents over. One start per file: each fetched, not held-back file is started in turn, then
// the report. One start for all: the report first, then one start with the files handed over, when at least
// one document was fetched (a job of empty files starts the program without files). The report comes when
// showMessages is on and not every document was fetched. The answer is the first failed start's result,
// else S_OK: the other documents are still handed over after a failed start.
HRESULT handTextOver(const TextTransfer& transfer, const std::vector<std::string>& documents);

} // namespace kf::applications
