#include "scan/PageNames.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "scan/JobSettings.h"
#include "scan/JobSupport.h"
#include "scan/PageImageOps.h"
#include "scan/PageQueue.h"
#include "scan/ScanJob.h"
#include "shared/FileNameTemplate.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>

using kf::core::HResultError;

namespace kf::scan {
namespace {

constexpr int kNameAttempts = 100;
constexpr std::size_t kMaxFileNameBytes = 255;
// The side letter and the longest extension a page file or document adds to the template's name.
constexpr std::string_view kWidestNameEnding = "F.jpeg";

std::string fieldText(const char* field, std::size_t width)
{
    return std::string(field, strnlen(field, width));
}

// The form of an expanded template with "{BatchID}" kept; empty when the template was not expanded here.
std::string nameFormOf(const ScanJob& job, const std::string& expanded)
{
    for (const auto& [text, form] : job.nameForms)
        if (text == expanded) return form;
    return {};
}

std::string folderPart(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Page-stage expansion of the file name only: the folder is ours and is not read for tokens.
std::string pageName(const std::string& base, const std::string& suffix, LONG number, const std::string& mode,
                     const std::optional<std::string>& size)
{
    const std::string folder = folderPart(base);
    return folder + kf::shared::expandPageTokens(base.substr(folder.size()) + suffix, number, mode, size);
}

// The name of a page's document: the documents' template with the page's tokens, and the side letter while
// unique names are checked (the pages of a sheet then keep names of their own); empty without a template.
std::string documentName(const ScanJob& job, const std::string& side, LONG number, const std::string& mode,
                         const std::optional<std::string>& size)
{
    if (job.secondBaseName.empty()) return {};
    return kf::shared::expandPageTokens(job.secondBaseName + (job.checksUniqueNames ? side : std::string()), number, mode, size);
}

} // namespace

HRESULT ExpandJobTokens(ScanJob& job, const JobSettings& settings, IKFTDevice* device, std::string& nameTemplate,
                        _KFSCANINFO& record)
{
    kf::shared::JobTokenValues values;
    values.batchId = kf::shared::newBatchId();
    values.scannerName = job.friendlyName;
    values.userName = kf::core::userName();
    values.machineName = kf::core::computerName();
    values.buttonName = fieldText(settings.event.name, sizeof settings.event.name);
    values.destination = kf::shared::destinationToken(fieldText(settings.event.Link, sizeof settings.event.Link),
                                                      (settings.event.flags & KFCNFGFLAG_MULTI_DEST) != 0);
    const std::string expanded = kf::shared::expandJobTokens(nameTemplate, values);
    // A stored template is outside input, and the names it gives travel to hosts where "\" or ":" name a
    // folder or a drive: a name that breaks the options page's rule is refused before anything is scanned.
    if (const auto bad = kf::shared::findForbiddenNameCharacter(expanded); bad != std::string::npos) {
        const auto c = static_cast<unsigned char>(expanded[bad]);
        // A control character is not shown: the text goes to the tray's status line.
        job.errorText = c < 0x20 || c == 0x7F ? "The name template holds a control character, which no file name may hold."
                                              : "The name template \"" + nameTemplate + "\" holds \"" + std::string(1, expanded[bad]) +
                                                    "\", which no file name may hold.";
        throw HResultError(E_INVALIDARG, job.errorText);
    }
    // The first page's name, with the widest ending a page or document takes, must be one file name: a
    // longer one could not be written, and the sheet would be scanned for nothing.
    const std::string firstName = kf::shared::expandPageTokens(kf::shared::expandDateTokens(expanded, std::time(nullptr)), 1,
                                                               kf::shared::modeToken(settings.config.DataType), std::nullopt) +
                                  std::string(kWidestNameEnding);
    if (firstName.size() > kMaxFileNameBytes) {
        job.errorText = "The name template gives file names of " + std::to_string(firstName.size()) + " bytes; a file name holds at most " +
                        std::to_string(kMaxFileNameBytes) + ".";
        throw HResultError(E_INVALIDARG, job.errorText);
    }
    job.nameForms.emplace_back(expanded, kf::shared::expandJobTokens(nameTemplate, values, true));
    nameTemplate = expanded;

    // Page-size limits for the {Size} token.
    job.minimumPageWidth = 3500;
    job.minimumPageHeight = 2000;
    if (device) {
        BSTR capabilities;
        if (SUCCEEDED(device->GetCapabilities(&capabilities)))
            job.pageSizeIdCards = std::string_view(capabilities).find(kf::device::Capability::DoubleFeed) != std::string_view::npos;
        LONG status = 0;
        kf::core::throwIfFailed(device->QueryValue(kf::device::MinimumPageWidth, &record, nullptr, &status), "asking the minimum page width");
        if (status == 0) job.minimumPageWidth = static_cast<DWORD>(record.Value * 10);
        kf::core::throwIfFailed(device->QueryValue(kf::device::MinimumPageLength, &record, nullptr, &status), "asking the minimum page length");
        if (status == 0) job.minimumPageHeight = static_cast<DWORD>(record.Value * 10);
    }
    if (record.Sheetfed > 0 || record.ADF > 0) {
        job.maximumPageWidth = static_cast<DWORD>(record.ADFBedWidth);
        job.maximumPageHeight = static_cast<DWORD>(record.ADFBedHeight);
    } else if (record.Flatbed > 0) {
        job.maximumPageWidth = static_cast<DWORD>(record.BedWidth);
        job.maximumPageHeight = static_cast<DWORD>(record.BedHeight);
    }
    job.pageSizeSheetFed = record.Sheetfed > 0 || (record.ADF > 0 && record.Flatbed == 0 && record.Sheetfed == 0);
    return S_OK;
}

std::string ExpandDateTokens(const std::string& folderPrefix, const std::string& nameTemplate, std::int64_t secondsSinceEpoch)
{
    return folderPrefix + kf::shared::expandDateTokens(nameTemplate, secondsSinceEpoch);
}

void SetPageBaseNames(ScanJob& job, const JobSettings& settings)
{
    const std::string folder = (job.workFolder ? job.workFolder->path() : kf::core::ensureFolder(kf::core::Folder::Temp)).string() + "/";
    job.batchTime = static_cast<std::int64_t>(std::time(nullptr));
    job.baseName = ExpandDateTokens(folder, settings.firstNameTemplate, job.batchTime);
    job.secondBaseName = ExpandDateTokens("", settings.secondNameTemplate, job.batchTime);
}

void ExpandPageTokens(ScanJob& job, const JobSettings& settings, const _KFSCANINFO& record, int side)
{
    LONG n = 0;
    if (job.inDeviceEnhancement) {
        // The device numbers the pages: the entries of the previous passes and the sheets it has scanned.
        std::lock_guard lock(job.pageQueueLock);
        n = std::max<LONG>(0, static_cast<LONG>(job.queuedAtPassEnd) + record.PagesScanned - 1);
        if (record.Duplex >= 1) n &= ~1;
    } else {
        std::lock_guard lock(job.pageQueueLock);
        n = static_cast<LONG>(job.queuedPages);
    }
    const char* extension = job.compressionMode == KFSCANCOMPRESSION_DEVICE && !settings.virtualReScan ? "JPG"
                            : job.compressionMode == KFSCANCOMPRESSION_TIFF_DIRECT                     ? "TIF"
                                                                                                       : "BMP";
    const std::string mode = kf::shared::modeToken(settings.config.DataType);
    const bool wantsSize = job.baseName.find("{Size}") != std::string::npos || job.secondBaseName.find("{Size}") != std::string::npos;
    std::optional<std::string> size;
    if (wantsSize) {
        PaperLimits limits;
        limits.checkMinimum = job.pageSizeSheetFed;
        limits.idCards = job.pageSizeIdCards;
        limits.minimumWidth = static_cast<LONG>(job.minimumPageWidth);
        limits.minimumHeight = static_cast<LONG>(job.minimumPageHeight);
        limits.maximumWidth = static_cast<LONG>(job.maximumPageWidth);
        limits.maximumHeight = static_cast<LONG>(job.maximumPageHeight);
        limits.width = settings.config.PageWidth;
        limits.height = settings.config.PageHeight;
        std::string name;
        bool metric = false;
        FindPaperSize(limits, name, metric);
        size = MakeSafeName(name);
    }
    if (side == 0 || side == 1) {
        job.frontPage.path = pageName(job.baseName, std::string("F.") + extension, n + 1, mode, size);
        job.frontPage.secondName = documentName(job, "F", n + 1, mode, size);
    }
    if ((side == 0 && record.Duplex >= 1) || side == 2) {
        job.backPage.path = pageName(job.baseName, std::string("B.") + extension, n + 2, mode, size);
        job.backPage.secondName = documentName(job, "B", n + 2, mode, size);
    }
    if (side == 0 || side == 1) job.sheetNumber = static_cast<DWORD>(n + 1);
}

DWORD PreparePageFiles(ScanJob& job, const JobSettings& settings, const _KFSCANINFO& record, int side)
{
    const bool opensFront = side == 0 || side == 1;
    const bool opensBack = (side == 0 && record.Duplex >= 1) || side == 2;
    for (int attempt = 0;; ++attempt) {
        ExpandPageTokens(job, settings, record, side);
        // The sheet has left the feeder: its pages are in the journal before their files are claimed, so
        // that a process that dies from here on still accounts for the sheet. The names lie in the job's own
        // folder, where no other job's file can be.
        if (job.workFolder)
            for (const PageFileRecord* page : {opensFront ? &job.frontPage : nullptr, opensBack ? &job.backPage : nullptr})
                if (page) job.workFolder->recordPage(page->path, job.sheetNumber, page->secondName);
        try {
            for (PageFileRecord* page : {opensFront ? &job.frontPage : nullptr, opensBack ? &job.backPage : nullptr}) {
                if (!page) continue;
                // The folder is ours; the name part must stay one file name inside it.
                const std::string folder = folderPart(page->path);
                (void)kf::core::childPath(folder, page->path.substr(folder.size()));
                page->inMemory = job.pagesInMemory && RoomForHeldPage(job);
                page->jpegQuality = page->inMemory ? job.jpegQualityWhileScanning : 0;
                // A page of the job's folder is held in a file there, which the recovery of a job whose
                // process died reads back, where that folder lives in memory (the user's runtime folder):
                // on a disk the kernel would write every held page out.
                page->outlastsProcess = page->inMemory && job.workFolder &&
                                          std::filesystem::path(page->path).parent_path() == job.workFolder->path() &&
                                          kf::core::isInMemoryFileSystem(job.workFolder->path());
                OpenPageFile(record, *page, job.compressionMode);
                page->side = page == &job.frontPage ? 0 : 1;
            }
            return 0;
        } catch (const HResultError& e) {
            // Remove only what this attempt created; a name that was taken belongs to someone else.
            if (opensFront && job.frontPage.claimed) DiscardPageFile(job.frontPage);
            if (opensBack && job.backPage.claimed) DiscardPageFile(job.backPage);
            if (e.hresult() != HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)) throw;
            const std::string form = nameFormOf(job, settings.firstNameTemplate);
            if (form.find("{BatchID}") == std::string::npos)
                throw HResultError(e.hresult(), "the page name is taken and the name template has no {BatchID} to draw a new one: " +
                                                    std::string(e.what()));
            if (attempt + 1 >= kNameAttempts) throw;
            // Another job holds the name: the batch id is drawn again and the names keep their form.
            // A fresh seed per attempt: the job's own seed would give the same id again within the second.
            kf::shared::JobTokenValues values;
            values.batchId = kf::shared::BatchIdGenerator(kf::shared::batchIdSeed() + 7919u * static_cast<unsigned>(attempt + 1)).batchId();
            const std::string retemplated = kf::shared::expandJobTokens(form, values);
            job.baseName = ExpandDateTokens(folderPart(job.baseName), retemplated, job.batchTime);
        }
    }
}

} // namespace kf::scan
