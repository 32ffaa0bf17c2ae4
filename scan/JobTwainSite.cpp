/*
 * Connects a scan job to the TWAIN transfer. StartTwainScan resets the job's TWAIN state, wraps
 * job and device in a JobTwainSite and hands that to the connection, which asks the site for
 * decisions and gives it the pages. A page goes through namePage, which moves the file to its
 * final name, normalises it and fills a queue entry; append then puts the entry into the job's
 * queue under its lock and signals the event. The job and device are shared by reference, so
 * changes made here are seen by the rest of the job.
 */
#include "scan/JobTwainSite.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/StringTable.h"
#include "platform/core/Text.h"
#include "platform/twain/SourceManager.h"
#include "platform/ui/MessageBox.h"
#include "scan/JobEvents.h"
#include "scan/JobMessageBox.h"
#include "scan/PageFiles.h"
#include "scan/PageNames.h"
#include "scan/PageWorker.h"
#include "scan/TwainConnection.h"

#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>

namespace kf::scan {

namespace {

constexpr unsigned kProductName = 100;
constexpr unsigned kCancelCaption = 101;   // "Cancelling TWAIN Scan"
constexpr unsigned kCancelQuestion = 102;  // "Do you want to cancel the entire job?"
constexpr unsigned kLowDiskText = 1046;

std::string jobText(unsigned id) { return kf::core::StringTable::forModule("JobRunner").text(id).value_or(""); }

void replaceAll(std::string& text, const std::string& token, const std::string& value)
{
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
}

// Deletion errors are ignored, and the log line is written only when a file was really removed.
void removeQuietly(const std::string& file)
{
    std::error_code ignored;
    if (!file.empty() && std::filesystem::remove(file, ignored)) kf::core::logInfo("TWAIN page not queued, removed: " + file);
}

} // namespace

// The site keeps references to job and jobDevice, so both must outlive it; only the free-space
// function is held by value.
JobTwainSite::JobTwainSite(ScanJob& job, JobDevice& jobDevice, FreeSpaceSource freeSpace)
    : m_job(job), m_jobDevice(jobDevice), m_freeSpace(std::move(freeSpace))
{
}

HRESULT JobTwainSite::deviceNameText(std::string& names, std::string& selected)
{
    BSTR text;
    const HRESULT hr = m_jobDevice.device->GetDeviceName(&text);
    if (FAILED(hr)) return hr;
    names = text;
    selected = names;
    if (!m_jobDevice.isMultiUnit) return S_OK;
    // Every unit is listed, separated by ":": the selected unit's entry names the source.
    std::vector<std::string> entries;
    std::istringstream list(names);
    for (std::string entry; std::getline(list, entry, ':');) entries.push_back(entry);
    // The space and "#" are part of the comparison, so unit 1 does not match an entry that ends in
    // " #11".
    const std::string suffix = " #" + std::to_string(m_jobDevice.unitNumber);
    for (const auto& entry : entries)
        if (entry.ends_with(suffix)) return selected = entry, S_OK;
    // When no entry carries the number, it serves as a position counted from 1: unit 2 takes
    // entries[1]. A number outside the list leaves the whole text selected.
    if (m_jobDevice.unitNumber >= 1 && static_cast<std::size_t>(m_jobDevice.unitNumber) <= entries.size())
        selected = entries[m_jobDevice.unitNumber - 1];
    return S_OK;
}

bool JobTwainSite::shouldAbandon() { return ShouldAbandonJob(m_job); }

// The page size is not known here, so no record is passed: the check fails only when the free
// space is known to be zero.
bool JobTwainSite::hasTempSpace() { return SUCCEEDED(CheckTempSpace(nullptr, m_freeSpace)); }

// Starts the worker on first need and later only confirms it. A start that fails with HResultError
// is logged and answered with false; other exceptions reach the caller.
bool JobTwainSite::ensureWorker()
{
    if (!m_job.pageWorker) {
        try {
            StartImageProcessing(m_job, m_jobDevice.settings);
        } catch (const kf::core::HResultError& error) {
            kf::core::logWarning(std::string("the TWAIN pages have no worker: ") + error.what());
        }
    }
    return m_job.pageWorker != nullptr;
}

bool JobTwainSite::instantDeliveryGuarded()
{
    const _KFEVENT& event = m_jobDevice.settings.event;
    return (event.flags & KFCNFGFLAG_INSTDELIVERY) && event.transfer != KFTRANSFER_BMP;
}

// Changes the job's own settings, so instantDeliveryGuarded answers false from then on.
void JobTwainSite::clearInstantDelivery() { m_jobDevice.settings.event.flags &= ~KFCNFGFLAG_INSTDELIVERY; }

bool JobTwainSite::multiPageFormat() { return (m_jobDevice.settings.event.transfer & KFTRANSFER_MPAGE) != 0; }

std::uint64_t JobTwainSite::availableMemory()
{
    std::ifstream in("/proc/meminfo");
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("MemAvailable:")) continue;
        // Skips the 13 characters of "MemAvailable:"; the figure is in kB, so 2048 gives 2,097,152
        // bytes.
        std::istringstream words(line.substr(13));
        std::uint64_t kilobytes = 0;
        if (words >> kilobytes) return kilobytes * 1024;
    }
    // Unknown: as if there were plenty, so the job keeps what its profile asks for.
    return ~std::uint64_t{0};
}

// The owner window is not used. Any answer but Yes, including a closed box, keeps the job.
bool JobTwainSite::askCancelWholeJob(HWND)
{
    return jobMessageBox(m_job, jobText(kCancelQuestion), jobText(kCancelCaption), kf::ui::MB_YESNO) == kf::ui::IDYES;
}

void JobTwainSite::showLowDisk()
{
    jobMessageBox(m_job, jobText(kLowDiskText), jobText(kProductName), kf::ui::MB_ICONSTOP);
}

bool JobTwainSite::namePage(const TwainPage& page, bool pair, bool front, PageQueueEntry& entry, std::string& finalName)
{
    // The number is taken before anything can fail, so a refused page leaves a gap in the
    // numbering.
    const DWORD number = m_job.twainPageCounter++;
    const JobSettings& settings = m_jobDevice.settings;
    // The page joins the job's other files in its working folder, when it has one.
    const std::string folder = m_job.workFolder ? m_job.workFolder->path().string() : page.file.parent_path().string();
    if (folder.empty()) return false;
    // One moment serves both names, so their date and time tokens cannot differ.
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    std::string name = ExpandDateTokens(folder + "/", settings.firstNameTemplate, now);
    std::string second = ExpandDateTokens("", settings.secondNameTemplate, now);
    // The document keeps its side in its name while unique names are checked, as on the device path.
    if (!second.empty() && m_job.checksUniqueNames) second += front ? "F" : "B";
    char padded[16];
    // Pads to at least three digits: 7 becomes "007", while 1234 stays as it is.
    std::snprintf(padded, sizeof padded, "%03u", number);
    for (std::string* text : {&name, &second}) {
        replaceAll(*text, "{#b}", std::to_string(number));
        replaceAll(*text, "{#03b}", padded);
        // Only the maximum size is set. The minimum check stays off, and the identity card sizes
        // stay out of the match.
        PaperLimits limits;
        limits.maximumWidth = static_cast<LONG>(m_job.maximumPageWidth);
        limits.maximumHeight = static_cast<LONG>(m_job.maximumPageHeight);
        // Reads the header from page.file, so this has to happen before the file is moved.
        ExpandPageFileTokens(page.file, limits, *text);
    }
    // The letter tells the sides apart even when the template has no number token.
    finalName = name + (front ? "F.bmp" : "B.bmp");
    // The name must stay one file in the transfer file's folder; a taken name is never replaced.
    try {
        (void)kf::core::childPath(folder, finalName.substr(folder.size() + 1));
    } catch (const kf::core::HResultError& error) {
        kf::core::logWarning(std::string("TWAIN page name refused: ") + error.what());
        return false;
    }
    // moveFile answers with a Win32 code, 0 for success; the false forbids overwriting.
    if (const DWORD moved = kf::core::moveFile(page.file, finalName, false); moved != 0) {
        kf::core::logWarning("TWAIN page cannot take its name " + finalName + ": " + kf::core::messageForWin32(moved));
        return false;
    }
    // The file already has its final name here, so a refused bitmap has to be removed under that
    // name.
    if (!NormalizeBmp(finalName)) {
        kf::core::logWarning("TWAIN page is no bitmap the worker can read: " + finalName);
        removeQuietly(finalName);
        return false;
    }
    entry = PageQueueEntry{};
    entry.pageFile = finalName;
    entry.ready = 1;
    entry.secondName = second;
    entry.separator = page.endOfDocument ? 1 : 0;
    entry.needsProcessing = 1;
    entry.sheetNumber = number;
    entry.pair = pair ? 1 : 0;
    entry.front = front ? 1 : 0;
    return true;
}

void JobTwainSite::append(std::vector<PageQueueEntry> entries)
{
    {
        std::lock_guard lock(m_job.pageQueueLock);
        for (auto& entry : entries) m_job.pageQueue.push_back(std::move(entry));
    }
    // Signalled after the lock is released, so a woken worker can take the queue at once. The
    // event may not exist.
    if (m_job.pageQueuedEvent) SetEvent(m_job.pageQueuedEvent);
}

bool JobTwainSite::queueSingle(const TwainPage& page)
{
    PageQueueEntry entry;
    std::string name;
    if (!namePage(page, false, page.backSide() == 0, entry, name)) return false;
    append({std::move(entry)});
    return true;
}

bool JobTwainSite::queuePair(const TwainPage& front, const TwainPage& back)
{
    PageQueueEntry frontEntry, backEntry;
    std::string frontName, backName;
    if (!namePage(front, true, true, frontEntry, frontName)) return false;
    // The front already has its final name but is not queued yet, so it is removed with the
    // refused back: a pair is queued whole or not at all.
    if (!namePage(back, true, false, backEntry, backName)) {
        removeQuietly(frontName);
        return false;
    }
    // An end of document on either side counts for the whole sheet. The back is then entered as
    // done and not ready, while the front stays ready.
    if (frontEntry.separator || backEntry.separator) {
        frontEntry.separator = backEntry.separator = 1;
        backEntry.done = 1;
        backEntry.ready = 0;
    }
    // namePage counted each side, so sides numbered 5 and 6 both carry sheet number 6, though
    // their names were built with 5 and 6.
    frontEntry.sheetNumber = backEntry.sheetNumber;
    // Both sides in one hold of the lock: the worker never sees a back without its front.
    append({std::move(frontEntry), std::move(backEntry)});
    return true;
}

HRESULT StartTwainScan(ScanJob& job, JobDevice& jobDevice, const FreeSpaceSource& freeSpace)
{
    job.twainConditionCode = 0;
    // The busy events are created and set before the driver type is checked, so they are also set
    // when E_NOTIMPL is returned.
    createBusyEvents(job);
    if (job.busyEvent) SetEvent(job.busyEvent);
    if (jobDevice.settings.config.DataType != KFCNFGMODE_TWAIN) return E_NOTIMPL;
    // namePage takes the number and then advances it, so the first page of each scan is number 1.
    job.twainPageCounter = 1;
    SetPageBaseNames(job, jobDevice.settings);
    JobTwainSite site(job, jobDevice, freeSpace);
    return RunTwainConnection(site, kf::twain::openManager());
}

DWORD StatusOfTwainCondition(DWORD conditionCode)
{
    switch (conditionCode) {
    case 0: return 0;
    case TWCC_PAPERJAM: return 0xC0000005;
    case TWCC_PAPERDOUBLEFEED: return 0xC000001D;
    case TWCC_FILEWRITEERROR: return 0xC000001E;
    // Every nonzero code without a case of its own shares this general status.
    default: return 0xC0000000;
    }
}

} // namespace kf::scan
