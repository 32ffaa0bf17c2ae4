#pragma once
// The job's page queue: every page the job acquires (through the device object or through TWAIN) is
// written to a page file and appended here; the page worker takes the entries in order. The queue, its
// lock and its page-queued event are members of the job (ScanJob.h); this file holds the entry and the
// device path's producer.
#include "interfaces/ScanInfo.h"
#include "platform/core/Types.h"

#include <cstdint>
#include <string>

namespace kf::scan {

class ScanJob;
struct JobSettings;

// One page of the queue. The queue lock guards every entry's flags; the strings are fixed once queued.
struct PageQueueEntry {
    std::string pageFile;      // the page image file
    std::string outputFile;    // what the conversion made of the page; empty until converted
    std::uint8_t ready = 0;    // the page waits for the worker
    std::uint8_t done = 0;     // the worker has finished with the page
    std::uint8_t converted = 0;
    std::uint8_t crop = 0;     // crop to the content area (AutoBack bit 0x2 at queueing)
    DWORD straightenMode = 0;  // 0 none, 4 the device straightens, other values: software straightening
    LONG deviceValue = 0;      // the record's Value at queueing; negated for a back page
    DWORD endorserValue = 0;   // the record's Endorser at queueing
    LONG firstContentArea[4]{};  // left, right, top, bottom
    LONG secondContentArea[4]{}; // left, right, top, bottom
    DWORD blackBackground = 0; // 1: the side was scanned on a black background
    std::string secondName;    // the name of the page's document, without extension; empty: the output's own
    std::uint8_t blank = 0;    // the enhancement step found the page blank
    std::uint8_t separator = 0;// the page ends a document and is not itself converted
    std::uint8_t needsProcessing = 0; // the page must go through the enhancement step
    std::uint8_t enhanced = 0;
    DWORD sheetNumber = 0;     // equal for both sides of one sheet
    std::uint8_t pair = 0;     // one side of a two-sided sheet
    std::uint8_t front = 0;
    DWORD side = 0;            // 0 front, 1 back
};

// Queues the sheet whose page files the job holds open (front and back PageFileRecord): completes and
// commits each present side's file, normalises it, appends its entry (front before back, in one hold of
// the queue lock), clears both records and signals the page-queued event. With in-device enhancement the
// front of a duplex sheet that is not the last page waits for its back side. Compressed pages are shown
// whole in the open progress dialog; stop, when given, receives its cancelled flag (untouched without one). Answers 0. Runs on the scan thread;
// throws HResultError when a page file cannot be completed.
DWORD QueueDevicePages(ScanJob& job, const JobSettings& settings, const _KFSCANINFO& record, bool lastPage,
                       std::uint8_t* stop);

// True when pages need software processing after the scan (blank pages removed or separating jobs,
// cropping the device cannot do, turning, moiré removal, tone values that are not neutral).
bool NeedsPageProcessing(const ScanJob& job, const JobSettings& settings, const _KFSCANINFO& record);

// True when the conversion codes pages for transfer straight from a page held in memory: picture files
// (JPEG, PNG, GIF, JPEG 2000, TIFF) and PDF documents, of one page or many, each page taken once as it
// joins its document. Page files delivered as they are, BMP output and OCR read the page file.
bool TransferCodesFromMemory(DWORD transfer);
// True when the job's bitmap pages stay in memory from the scan to their conversion (kf::image PageMemory)
// instead of being written to their files: uncompressed pages that no step but the conversion and the deskew
// filter reads (no enhancement engine, no redaction, no cropping, no straightening by the device, no
// blank-page checks) and a transfer the conversion codes from memory. The deskew filter straightens a page
// where it is held. The progress window samples a page held in memory from its pixels.
bool PagesStayInMemory(const ScanJob& job, const JobSettings& settings, const _KFSCANINFO& record);

// The JPEG quality at which each page is coded while it is scanned, or 0 when it is not: on the plain road
// only, where the job's pages stay in memory (PagesStayInMemory) and each goes out as one JPEG file of the
// page exactly as scanned, grey or colour; no step after the scan changes its pixels (no straightening,
// cropping, turning or moiré reduction, no rows laid out anew by the device; tone values reach only the
// conversion, which codes the pixels as they are) and no blank test may drop the page. The quality is the
// one the conversion codes the page with.
int JpegQualityWhileScanning(const ScanJob& job, const JobSettings& settings, const _KFSCANINFO& record);

// Whether the next page may be scanned into memory: true once fewer than kHeldPagesLimit pages wait in
// memory for their conversion. It waits for the worker to let a page go, so that memory stays flat however
// far the scan runs ahead; false (the page is scanned to its file) when the worker has ended, the job is
// abandoned, or no page was let go within kHeldPageWaitMs. A page held may still be coding its JPEG on its
// own thread while the next sheet is scanned: the limit also bounds the coders in flight, at most
// kHeldPagesLimit plus the sides being scanned, each stopped within its own bound.
bool RoomForHeldPage(ScanJob& job);
constexpr std::size_t kHeldPagesLimit = 2;
constexpr DWORD kHeldPageWaitMs = 60000;

// Writes every queued page still held in memory to its file: the pages no conversion took stay with the
// job's files, as pages scanned to files do. Failures are logged; the page then stays held.
void WriteOutHeldPages(ScanJob& job);

// The needs-processing byte of a new entry: 1 when blank pages separate jobs, so the enhancement step reads
// every page; other jobs leave it 0 and read no page twice.
std::uint8_t EntryNeedsProcessing(const JobSettings& settings);

// The number of entries on the queue, read under the queue lock.
std::size_t QueueLength(ScanJob& job);

} // namespace kf::scan
