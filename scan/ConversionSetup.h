#pragma once
// Opening a conversion batch for a job: the batch's flags from the event's format, then the qualities,
// resolutions and colour options the job's settings give the conversion component.
#include "interfaces/IKFConversion.h"
#include "interfaces/KeyfoldRecords.h"
#include "platform/core/Types.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/msg/Message.h"

#include <array>
#include <optional>

namespace kf::scan {

// The message the conversion component posts its progress with.
constexpr DWORD kConversionProgressMessage = 0x40C;
// Batch flags added to the event's transfer code.
constexpr DWORD kBatchVirtualReScan = 0x80000;
constexpr DWORD kBatchPdfA = 0x40000000;

// What BeginConversion reads of the job. pdfQuality is the job's copy of the event's PDFQuality: the PDF/A
// request bit is taken out of it for the rest of the job.
struct ConversionSettings {
    DWORD transfer = 0;
    DWORD jpgQuality = 0;
    DWORD* pdfQuality = nullptr;
    const _KFCONFIG* config = nullptr;
    HWND userWindow = nullptr;
    HANDLE busyEvent = 0;
    // The job's tone values (saturation, sharpen, hue, red, green, blue and grey gamma, scan gamma), when
    // the scan-parameter preparation made them.
    std::optional<std::array<LONG, 8>> toneValues;
    // The resolutions the configuration asked for, kept when moiré removal raises the scan resolution.
    LONG configuredXResolution = 0;
    LONG configuredYResolution = 0;
};

// Opens a batch on conversion and passes the job's options. Answers 0, or 7 when the component refuses
// the batch (the reason is logged). driverMode is set for the driver-interface colour modes. Throws
// HResultError when the component refuses the tone values.
DWORD BeginConversion(const ConversionSettings& settings, IKFConversion* conversion, bool* driverMode, bool virtualReScan);

} // namespace kf::scan
