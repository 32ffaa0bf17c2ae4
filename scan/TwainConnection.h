#pragma once
// A scan through a TWAIN data source: the connection opens the source that belongs to the job's device,
// asks for file transfers, enables it with its own interface and pumps the scan thread's messages until
// the source is closed; every transfer-ready message runs the page transfer, which takes each page as a
// BMP file, pairs the sides of duplex sheets and hands the pages to the job's queue.
#include "platform/twain/Twain.h"
#include "scan/TwainJobSite.h"

#include <array>

namespace kf::scan {

// One connection, on the scan thread.
struct TwainConnection {
    DSMENTRYPROC entry = nullptr;
    TW_IDENTITY application{};
    TW_IDENTITY source{};
    TW_UINT16 lastReturnCode = TWRC_SUCCESS;  // of the calls that are recorded
    std::array<LONG, 7> side{-1, -1, -1, -1, -1, -1, -1};  // of the last transferred page
    TW_USERINTERFACE ui{};
    HWND window = nullptr;

    // A call through the entry point; recorded calls keep their return code in lastReturnCode.
    TW_UINT16 call(TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, void* data, bool toSource, bool recorded);
};

// Runs the connection through entry (null: no manager, E_INVALIDARG). Answers S_OK, E_FAIL, E_INVALIDARG
// or the device name query's failure.
HRESULT RunTwainConnection(TwainJobSite& site, DSMENTRYPROC entry);
// Opens the manager and the source named wanted (exactly, for a multi-unit device; else the first whose
// product name contains it) and asks it for file transfers.
bool OpenTwainSource(TwainJobSite& site, TwainConnection& connection, const std::string& wanted, HWND window);
// Takes the pending pages of one transfer-ready message. Answers false when the last recorded return
// code is TWRC_FAILURE.
bool TransferTwainPages(TwainJobSite& site, TwainConnection& connection);
// Reads the extended image information of the page just transferred into connection.side.
bool ReadPageSideInfo(TwainConnection& connection);

} // namespace kf::scan
