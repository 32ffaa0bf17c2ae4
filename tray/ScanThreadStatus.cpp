/*
 * Turns the outcome of a local scan job into status lines and hands them to the tray module. A job
 * that ran to its end goes through statusAfterSuccess and then statusOfKeptDocuments; a failed one
 * goes through statusAfterFailure, and a job whose process died also through
 * statusOfRecoveredJobs. These functions only build JobStatus values and keep no state between
 * calls, so a caller may hold a line back and post it later, as runLocalJob does for a lost
 * process. A line carries either a string id with inserts or id 0 with a finished text, and
 * postJobStatus, the one function here that shows anything, relies on that distinction.
 */
#include "tray/ScanThreadStatus.h"

#include "platform/core/StringTable.h"
#include "tray/ExeModule.h"
#include "tray/StatusQueue.h"

#include <cstdio>

namespace kf::tray {

namespace {

// The status strings the two tables use.
enum : unsigned {
    kAddDocumentFailed = 3001,
    kUserCancelled = 3003,
    kCheckPower = 3005,
    kCreateLinkInstanceFailed = 3009,
    kCreateLinkClsidFailed = 3010,
    kDocumentListEmpty = 3012,
    kScanningDone = 3013,
    kDriverBusy = 3014,
    kHardwareBroken = 3015,
    kHardwareInternalFault = 3016,
    kHardwareFailedInit = 3017,
    kHardwareNotFound = 3018,
    kInvokeLinkFailed = 3022,
    kLidOpen = 3023,
    kLinkIdMissing = 3024,
    kNoConvertedDocument = 3028,
    kNoDocumentsInAdf = 3030,
    kNoDocumentInserted = 3031,
    kPaperJam = 3035,
    kStabilizingLamp = 3048,
    kStartDocListFailed = 3050,
    kInternalTimeout = 3052,
    kExcessiveSkew = 3053,
    kUnhandledLinkError = 3054,
    kUnknownErrorCode = 3055,
    kUnknownError = 3056,
    kUnlockScanner = 3057,
    kWiaCommunication = 3058,
    kWiaBusy = 3059,
    kNoDocumentTransferred = 3062,
    kOcrFailed = 3063,
    kVrsFailed = 3065,
    kNotCalibrated = 3077,
    kLucentaFailed = 3136,
    kRecoveredDocuments = 3142,
    kRecoveredNoPage = 3143,
    kDoubleFeed = 104,
    kDriverNotLoaded = 1073,
    kLowDiskSpace = 1076,
};

// A code with this bit set is another form of the code without it (0xC1000014: the user cancelled).
constexpr DWORD kCodeVariantBit = 0x01000000;
// The device asked the user to step in; a text naming it gets the plain "unknown error" line.
constexpr const char* kUserInterventionCode = "0x80210008";

// One outcome code and the line it gets. Both lookups pass the scanner's short name as the single
// insert, so a string named in a row can count on no other. The codes within a table must stay
// distinct, because the first match wins.
struct Row {
    DWORD code;
    DWORD type;
    DWORD time;
    unsigned stringId;
};

// After success, by conversion error 0-10.
constexpr Row kSuccessRows[] = {
    {0, kStatusProgress, 4, kScanningDone},
    {1, kStatusFailure, 25, kLinkIdMissing},
    {2, kStatusFailure, 25, kCreateLinkClsidFailed},
    {3, kStatusFailure, 25, kCreateLinkInstanceFailed},
    {4, kStatusFailure, 25, kStartDocListFailed},
    {5, kStatusFailure, 25, kDocumentListEmpty},
    {6, kStatusFailure, 25, kAddDocumentFailed},
    {7, kStatusFailure, 25, kNoConvertedDocument},
    {8, kStatusFailure, 25, kInvokeLinkFailed},
    {9, kStatusFailure, 25, kVrsFailed},
    {10, kStatusFailure, 25, kLucentaFailed},
};

// After failure, by error code with the variant bit cleared (0x8021xxxx are the WIA error codes).
constexpr Row kFailureRows[] = {
    {0x80210002, kStatusFailure, 25, kPaperJam},           // WIA_ERROR_PAPER_JAM
    {0x80210004, kStatusFailure, 25, kPaperJam},           // WIA_ERROR_PAPER_PROBLEM
    {0xC0000005, kStatusFailure, 25, kPaperJam},
    {0x80210003, kStatusAttention, 50, kNoDocumentsInAdf}, // WIA_ERROR_PAPER_EMPTY
    {0xC0000001, kStatusAttention, 50, kNoDocumentsInAdf},
    {0x80210006, kStatusAttention, 50, kWiaBusy},          // WIA_ERROR_BUSY
    {0x80210007, kStatusAttention, 90, kStabilizingLamp},  // WIA_ERROR_WARMING_UP
    {0xC0000003, kStatusAttention, 90, kStabilizingLamp},
    {0x8021000A, kStatusAttention, 50, kWiaCommunication}, // WIA_ERROR_DEVICE_COMMUNICATION
    {0x8021000D, kStatusFailure, 10, kDriverBusy},         // WIA_ERROR_DEVICE_LOCKED
    {0xC0000004, kStatusFailure, 10, kDriverBusy},
    {0xC0000006, kStatusFailure, 50, kLidOpen},
    {0xC0000007, kStatusFailure, 10, kHardwareNotFound},
    {0xC0000008, kStatusFailure, 10, kHardwareBroken},
    {0xC0000009, kStatusFailure, 10, kHardwareFailedInit},
    {0xC000000A, kStatusFailure, 10, kHardwareInternalFault},
    {0xC000000B, kStatusFailure, 30, kUnlockScanner},
    {0xC000000C, kStatusFailure, 10, kInternalTimeout},
    {0xC000000D, kStatusFailure, 50, kCheckPower},
    {0xC0000010, kStatusFailure, 50, kNotCalibrated},
    {0xC0000014, kStatusAttention, 10, kUserCancelled},
    {0xC0000015, kStatusFailure, 10, kExcessiveSkew},
    {0xC0000016, kStatusAttention, 10, kNoDocumentInserted},
    {0xC0000017, kStatusFailure, 50, kDriverNotLoaded},
    {0xC0000018, kStatusAttention, 50, kNoDocumentTransferred},
    {0xC0000019, kStatusAttention, 50, kOcrFailed},
    {0xC000001D, kStatusFailure, 50, kDoubleFeed},
    {0xC000001E, kStatusFailure, 50, kLowDiskSpace},
};

// Tells status codes from small numbers: 0x80210006 leaves 0x80000000 under this mask and is
// looked up in the failure table, while 0x12F leaves 0 and is handled as a low code.
constexpr DWORD kHighBitsMask = 0xF0000000;
constexpr DWORD kPaperJamLowCode = 0x12F;

std::string hex8(DWORD value)
{
    // Eight digits and the terminating zero need nine bytes. Short values are padded, so 0x1F
    // becomes "0000001F".
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
    return text;
}

JobStatus fromString(DWORD type, DWORD time, unsigned stringId, std::vector<kf::core::FormatArg> inserts)
{
    return JobStatus{type, time, stringId, {}, std::move(inserts)};
}

// String id 0 marks the line as finished text for postJobStatus, so no line from the string table
// may use that id.
JobStatus fromText(DWORD type, DWORD time, std::string text) { return JobStatus{type, time, 0, std::move(text), {}}; }

} // namespace

bool hasResourceString(unsigned id)
{
    // A missing text and an empty one both count as absent, which keeps callers from posting a
    // blank line.
    const auto text = kf::core::StringTable::forThisModule().text(id);
    return text && !text->empty();
}

JobStatus statusAfterSuccess(DWORD conversionError, const std::string& shortName)
{
    // Conversion error 5, for example, gives a failure line shown with time 25 and string 3012,
    // while 0 gives the progress line with string 3013.
    for (const Row& row : kSuccessRows)
        if (row.code == conversionError) return fromString(row.type, row.time, row.stringId, {shortName});
    if (!hasResourceString(conversionError)) return fromString(kStatusFailure, 25, kUnhandledLinkError, {shortName});
    return fromString(kStatusFailure, 25, kUnknownError, {"LErr[0x" + hex8(conversionError) + "]"});
}

std::optional<JobStatus> statusOfKeptDocuments(DWORD conversionError, const std::string& errorText, const std::string& shortName)
{
    // Both conditions are needed: without a conversion error the documents were delivered, and
    // without a text there is nothing to add to the line from statusAfterSuccess.
    if (conversionError == 0 || errorText.empty()) return std::nullopt;
    return fromText(kStatusFailure, 25, "'" + shortName + "': " + errorText);
}

std::vector<JobStatus> statusOfRecoveredJobs(const std::vector<kf::shared::RecoveredJob>& recovered)
{
    std::vector<JobStatus> lines;
    for (const auto& job : recovered) {
        // A job with a folder gets the full line even if no sheet has to be scanned again. One
        // without a folder is mentioned only for its sheets, and one with neither adds nothing.
        // The result can therefore be empty for a non-empty input, in which case recoverLostJob
        // answers false and the caller posts the stored failure line instead.
        if (!job.folder.empty())
            lines.push_back(fromString(kStatusFailure, 60, kRecoveredDocuments,
                                       {std::int64_t{job.pagesSaved}, job.folder.string(), std::int64_t{job.sheetsToScanAgain}}));
        else if (job.sheetsToScanAgain > 0)
            lines.push_back(fromString(kStatusFailure, 60, kRecoveredNoPage, {std::int64_t{job.sheetsToScanAgain}}));
    }
    return lines;
}

JobStatus statusAfterFailure(DWORD errorCode, const std::string& errorText, const std::string& shortName)
{
    if (errorCode & kHighBitsMask) {
        // The variant bit is cleared for the lookup only. The lines built further down show
        // errorCode as it came in, so 0xC1000099 is searched as 0xC0000099 but displayed as
        // 0xC1000099.
        const DWORD code = errorCode & ~kCodeVariantBit;
        for (const Row& row : kFailureRows)
            if (row.code == code) return fromString(row.type, row.time, row.stringId, {shortName});
        // Reached only when no row matched: a known code gets its table string even if the job
        // supplied a text.
        if (!errorText.empty())
            return fromText(kStatusFailure, 10, "'" + shortName + "': " + errorText + " [0x" + hex8(errorCode) + "]");
        // Widening to 64 bits keeps the unsigned value, so a code with its top bit set is not
        // inserted as a negative number.
        return fromString(kStatusFailure, 10, kUnknownErrorCode, {shortName, std::int64_t{errorCode}});
    }
    // Tested before the error text, so this code gets the paper jam string whatever text came with
    // it.
    if (errorCode == kPaperJamLowCode) return fromString(kStatusFailure, 20, kPaperJam, {shortName});
    if (errorText.empty()) {
        // Here the error code itself serves as the string id: code 3014 shows string 3014 if the
        // table has it.
        if (hasResourceString(errorCode)) return fromString(kStatusAttention, 5, errorCode, {shortName});
        return fromString(kStatusAttention, 5, kUnknownError, {shortName});
    }
    std::string text = "'" + shortName + "': " + errorText;
    // The code is searched for inside the text because this branch handles low error codes only.
    // The job's wording is then dropped altogether.
    if (text.find(kUserInterventionCode) != std::string::npos)
        return fromString(kStatusFailure, 10, kUnknownError, {shortName});
    return fromText(kStatusAttention, 5, std::move(text));
}

DWORD postJobStatus(const JobStatus& status)
{
    // With a string id set, status.text is ignored; otherwise the inserts are.
    if (status.stringId) return Module().AddStatusNow(status.type, status.time, status.stringId, status.inserts);
    return Module().AddStatusNow(status.type, status.time, "%1", {status.text});
}

} // namespace kf::tray
