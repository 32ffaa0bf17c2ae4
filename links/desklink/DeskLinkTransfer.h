#pragma once
// The transfer into DeskLink: reaches DeskLink's automation server (starting it), finds or makes the
// DeskLink folder that the settings name, files every document of the broker's list into it under a free
// item name "Keyfold <Mon dd, yyyy> (n).<ending>", and deletes each source after DeskLink took it.
//
// The answer: S_OK when every call went through; S_FALSE when every document was imported and a later
// call failed; the failing call's HRESULT when a document was not imported (that document and the later
// ones stay where they are); CO_E_SERVER_EXEC_FAILURE (or the activation's other failure) when DeskLink
// cannot be reached; E_FAIL when the broker gives no document session or the folder cannot be rebuilt.
#include "interfaces/ILinkManagement.h"
#include "platform/core/Time.h"

#include <functional>
#include <string>

namespace kf::desklink {

// The transfer's fixed waits, kept in one record so that tests may shorten them.
struct TransferWaits {
    DWORD loadingMs = 30000;  // for DeskLink's loading event
    DWORD pauseMs = 300;      // after a target folder is made or looked up, and before it is made current
};

struct TransferOptions {
    TransferWaits waits;
    // The local date and time of a document's item name.
    std::function<kf::core::LocalTime()> clock = &kf::core::localTimeNow;
};

// "Keyfold Dec 02, 2026 (n)<ending>": English month names whatever the locale.
std::string itemName(const kf::core::LocalTime& time, int n, const std::string& ending);
// The ending of a source path: its file name's text from the last point on ("" without a point).
std::string sourceEnding(const std::string& path);

// Runs one transfer for the DeskLink whose automation server program is executablePath.
HRESULT TransferToRarevEzov(const std::string& executablePath, ILinkManagement& management, const TransferOptions& options);

} // namespace kf::desklink
