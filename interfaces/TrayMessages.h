#pragma once
// The tray program's window and thread messages, shared by the core, its windows and the pages.
#include <cstdint>

constexpr std::uint32_t WM_TRAY_INTERACTION = 0x401;
constexpr std::uint32_t WM_UPDATEHARDWARE = 0x402;     // lParam: a HardwareSnapshot* (the panel copies it)
constexpr std::uint32_t WM_EVENTCONFIG = 0x403;
// A scan job: wParam kManualPress, the job's kf::tray::ScanJobRecord posted with ownership
// (kf::msg::postMessage; the window procedure takes it with kf::msg::takePayload<ScanJobRecord>).
constexpr std::uint32_t WM_MANUALBUTTONPRESS = 0x404;
constexpr std::uint32_t WM_SCANJOBDONE = 0x407;        // wParam: scan thread id; record: the thread's job copy
constexpr std::uint32_t WM_STATUSUPDATE = 0x408;       // to the status window: wParam code, lParam value
constexpr std::uint32_t WM_PROGRESSDIALOG = 0x409;
// To the status window, sent within the process only: lParam a const StatusUpdate* valid for the send.
constexpr std::uint32_t WM_STATUSTEXT = 0x4F3;
constexpr std::uint32_t WM_CONFIGUREEVENT = 0x40A;     // to the panel: wParam class id*, lParam "name!event"
constexpr std::uint32_t WM_CONFIGUREBUTTON = 0x40B;    // the panel to itself: open the button's configuration
constexpr std::uint32_t WM_LINKJOB = 0x411;            // (0, 0): a record waits in the module's link-job queue
constexpr std::uint32_t WM_PROCESSJOB = 0x412;         // thread message to the main thread: wParam job serial

// wParam of WM_MANUALBUTTONPRESS.
constexpr std::uint32_t kManualPress = 0x9999;

// The scan thread's answer to WM_SCANJOBDONE comes back as this thread message.
constexpr std::uint32_t kScanJobDoneAnswer = 0x407;

// WM_COMMAND's command id that closes the panel (IDCANCEL).
constexpr std::uint32_t kCommandCancel = 2;
