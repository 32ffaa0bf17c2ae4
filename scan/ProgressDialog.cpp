/*
 * Shows a scan's progress in a topmost window with page thumbnails, a running title and a Cancel
 * button. Arrange comes first: it fixes the pixel step, without which no thumbnail is sampled.
 * Page reports are thinned out into m_samples on the caller's thread, copied under m_postLock into
 * a pending slot, and drawn by a function posted to the GUI thread. One post per thumbnail side
 * and one for the title is under way at a time, so a fast scan replaces pending content instead of
 * piling up posts. Cancel only sets a flag, which the page reports return to their caller.
 */
#include "scan/ProgressDialog.h"

#include "platform/core/Files.h"
#include "platform/core/Log.h"
#include "platform/image/ImageFile.h"
#include "platform/image/Jpeg.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/Painter.h"
#include "platform/ui/Screen.h"
#include "shared/ResourceStrings.h"

#include <algorithm>
#include <optional>

namespace kf::scan {
namespace {

using kf::ui::ControlKind;
using kf::ui::DialogRect;

// These rectangles are in dialog units; Arrange maps the front and cancel ones to pixels before it
// computes the layout.
constexpr DialogRect kFrontRect{2, 1, 168, 184};
constexpr DialogRect kBackRect{94, 1, 113, 145};
constexpr DialogRect kCancelRect{77, 190, 50, 14};

// The largest reduction libjpeg can decode a JPEG at that still gives at least one pixel per thumbnail
// pixel.
int jpegReduction(LONG step)
{
    // Tried from the largest down: a step of 5 gives 4, a step of 3 gives 2 and a step of 1 falls
    // through to 1.
    for (const int denominator : {8, 4, 2})
        if (step >= denominator) return denominator;
    return 1;
}

// One pixel of a decoded page: grey for grey pictures (channels 1), else blue, green, red.
void samplePixel(const kf::image::Bitmap& bitmap, const std::uint8_t* row, int x, int channels, std::uint8_t* out)
{
    kf::image::PaletteEntry colour{};
    switch (bitmap.bitsPerPixel()) {
    // The leftmost pixel sits in the highest bit: x = 10 reads byte 1 shifted right by 5.
    case 1: colour = bitmap.palette()[(row[x >> 3] >> (7 - (x & 7))) & 1]; break;
    // Two pixels share a byte, the even one in the high half: x = 3 reads the low half of byte 1.
    case 4: colour = bitmap.palette()[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF]; break;
    case 8: colour = bitmap.palette()[row[x]]; break;
    case 24: colour = {row[x * 3], row[x * 3 + 1], row[x * 3 + 2], 0}; break;
    default: colour = {row[x * 4], row[x * 4 + 1], row[x * 4 + 2], 0}; break;
    }
    // One channel is asked for only when the palette is grey, so green stands for all three
    // components.
    if (channels == 1) {
        out[0] = colour.green;
    } else {
        out[0] = colour.blue;
        out[1] = colour.green;
        out[2] = colour.red;
    }
}

} // namespace

std::shared_ptr<CProgressDialog> CProgressDialog::make(std::string shortName, std::string friendlyName, bool duplex,
                                                       bool inDeviceEnhancement, WorkAreaSource workArea)
{
    // The kit's objects belong to the GUI thread: a last reference dropped on the scan thread hands the
    // deletion over.
    auto* dialog = new CProgressDialog(std::move(shortName), std::move(friendlyName), duplex, inDeviceEnhancement, std::move(workArea));
    std::shared_ptr<CProgressDialog> shared(dialog, [](CProgressDialog* d) {
        if (kf::ui::isGuiThread())
            delete d;
        else
            kf::ui::postToGuiThread([d] { delete d; });
    });
    // The status object gets a weak reference, so it does not keep the dialog alive. This has to
    // wait until the shared pointer exists and cannot be done in the constructor.
    if (shared->m_calStatus) shared->m_calStatus->setTarget(std::weak_ptr<ActivityTarget>(shared));
    return shared;
}

CProgressDialog::CProgressDialog(std::string shortName, std::string friendlyName, bool duplex, bool inDeviceEnhancement,
                                 WorkAreaSource workArea)
    : kf::ui::Dialog(progressTemplate()), m_shortName(std::move(shortName)), m_friendlyName(std::move(friendlyName)),
      m_duplex(duplex), m_workArea(workArea ? std::move(workArea) : WorkAreaSource(&kf::ui::primaryWorkArea))
{
    if (inDeviceEnhancement) m_calStatus = CCalStatus::make();
}

// Covers a dialog dropped without Close: the status target is cleared before the window goes, and
// a window already destroyed is left alone.
CProgressDialog::~CProgressDialog()
{
    if (m_calStatus) m_calStatus->setTarget({});
    if (isWindow()) destroyWindow();
}

// The back thumbnail starts hidden; Arrange shows it only when the layout puts both sides next to
// each other.
kf::ui::DialogTemplate CProgressDialog::progressTemplate()
{
    kf::ui::DialogTemplate t;
    t.id = kProgressDialogId;
    t.caption = "Keyfold 4.6 Progress";
    t.cx = 209;
    t.cy = 210;
    // No close box: the window lives until the job closes it.
    t.style = kf::ui::kCaption | kf::ui::kToolWindow | kf::ui::kTopmost | kf::ui::kCentred;
    t.font = {"Tahoma", 8};
    t.controls = {
        {kFrontThumbnailId, ControlKind::Static, "", kFrontRect, kf::ui::kOwnerDraw},
        {kBackThumbnailId, ControlKind::Static, "", kBackRect, kf::ui::kOwnerDraw | kf::ui::kHidden},
        {kf::ui::IDCANCEL, ControlKind::DefPushButton, "Cancel", kCancelRect, kf::ui::kTabStop},
    };
    return t;
}

bool CProgressDialog::onInitDialog()
{
    window().setText(displayName() + " " + kf::shared::LoadResourceString(kScanningText));
    m_alive = true;
    return true;
}

LONG CProgressDialog::Arrange(const _KFSCANINFO& record)
{
    // Kept for postThumbnail, which passes it on to the size calculation for every thumbnail.
    m_expectedLines = record.Lines;
    const kf::ui::Rect front = mapDialogRect(kFrontRect);
    const kf::ui::Rect cancel = mapDialogRect(kCancelRect);
    m_arrangement = ArrangeProgress(record, m_workArea(), {front.left, front.top}, {cancel.width(), cancel.height()});
    const ProgressArrangement& a = m_arrangement;
    // Without a resize the controls and the window keep the places the template gave them.
    if (a.resized) {
        item(kFrontThumbnailId).move(a.front);
        if (a.sideBySide) {
            item(kBackThumbnailId).move(a.back);
            item(kBackThumbnailId).show(kf::ui::SW_SHOW);
        }
        item(kf::ui::IDCANCEL).move(a.cancel);
        window().move(kf::ui::Rect::fromSize(a.position.x, a.position.y, a.dialogSize.cx, a.dialogSize.cy));
    }
    // Shown without taking the keyboard: the job starts from a button on the scanner while the user may be
    // typing elsewhere, and an Escape, Enter or Space meant for that window would cancel the scan here.
    window().show(kf::ui::SW_SHOWNA);
    // The caller gets the sampling distance in page pixels; at zero or below, PreviewPage and
    // ShowSheet update only the title.
    return a.pixelStep;
}

// Activity reports are cut off before the window is destroyed. A second call finds no window and
// returns, and thumbnails or titles still on their way are dropped by the isWindow checks where
// they arrive.
void CProgressDialog::Close()
{
    m_alive = false;
    if (m_calStatus) m_calStatus->setTarget({});
    if (!isWindow()) return;
    window().show(kf::ui::SW_HIDE);
    destroyWindow();
}

// OK merely hides the window and the scan goes on. Cancel sets the flag that PreviewPage and
// ShowSheet return as 1; repeated cancels are logged once, and the button is disabled to show that
// the request was taken.
void CProgressDialog::onCommand(int id, int)
{
    if (id == kf::ui::IDOK) {
        window().show(kf::ui::SW_HIDE);
    } else if (id == kf::ui::IDCANCEL) {
        // The window stays until the job closes it: the scan may still be reporting to it.
        if (!m_cancelled) kf::core::logInfo("the user cancelled the scan in the progress dialog");
        m_cancelled = true;
        item(kf::ui::IDCANCEL).enable(false);
    }
}

void CProgressDialog::onClose()
{
    // The window manager's close is a cancel; destroying the window mid-scan would leave the job
    // reporting to nothing.
    kf::core::logInfo("the progress dialog was closed by its window manager");
    onCommand(kf::ui::IDCANCEL, 0);
}

void CProgressDialog::onDrawItem(kf::ui::DrawItem& draw)
{
    if (!draw.painter) return;
    const int side = draw.controlId == kBackThumbnailId ? 1 : 0;
    // The background is filled first, so a side without a picture, or one smaller than its
    // control, shows the plain dialog colour around it.
    draw.painter->fillRect(draw.rect, kf::ui::buttonFaceColour());
    if (!m_shown[side].isNull()) draw.painter->drawImage(m_shown[side], kf::ui::Point{0, 0});
}

// Samples the rows added since the last call and queues the result. A thumbnail that cannot be
// read costs one warning and never the scan: the title is still updated and the cancel flag still
// returned. Back pages are skipped in a simplex job.
std::uint8_t CProgressDialog::PreviewPage(const PageFileRecord& front, const PageFileRecord& back, bool isFront, bool firstPreview,
                                          DWORD pageNumber)
{
    m_showsProcessing = false;
    const int side = isFront ? 0 : 1;
    if (m_arrangement.pixelStep > 0 && (isFront || m_duplex)) {
        const PageFileRecord& page = isFront ? front : back;
        try {
            sampleNewRows(side, page, firstPreview);
            postThumbnail(side, static_cast<std::uint32_t>(std::max<LONG>(page.width, 0)), page.linesWritten);
        } catch (const std::exception& e) {
            warnOnce(std::string("the progress thumbnail of ") + page.path + " cannot be read: " + e.what());
        }
    }
    pageTitle(pageNumber);
    return m_cancelled ? 1 : 0;
}

// The counterpart of PreviewPage for finished page files: each side is sampled whole from its
// file, and a failure on one side does not keep the other from being shown.
std::uint8_t CProgressDialog::ShowSheet(const std::string& frontFile, const std::string& backFile, DWORD pageNumber)
{
    m_showsProcessing = false;
    if (m_arrangement.pixelStep > 0) {
        for (const int side : {0, 1}) {
            const std::string& file = side == 0 ? frontFile : backFile;
            if (file.empty() || (side == 1 && !m_duplex)) continue;
            try {
                std::uint32_t width = 0, height = 0;
                sampleBitmapFile(side, file, width, height);
                postThumbnail(side, width, height);
            } catch (const std::exception& e) {
                warnOnce("the progress thumbnail of " + file + " cannot be read: " + e.what());
            }
        }
    }
    pageTitle(pageNumber);
    return m_cancelled ? 1 : 0;
}

// Reports are dropped once a page preview has cleared m_showsProcessing. A total of zero changes
// no title but still lowers the stage: after stage 2, a report of stage 3 is ignored while another
// of stage 2 passes.
void CProgressDialog::ShowActivity(LONG stage, LONG total, LONG done)
{
    if (!m_showsProcessing) return;
    {
        // The lowest stage reported so far is the one shown; a later, higher stage is ignored.
        std::lock_guard lock(m_stageLock);
        if (stage > m_lowestStage) return;
        m_lowestStage = stage;
    }
    if (total != 0) postTitle(ActivityTitle(displayName(), kf::shared::LoadResourceString(kScanningText), total, done));
}

// In a duplex job a counter of 4 gives a title starting at page 3; a counter of 0 is left alone,
// since subtracting from it would wrap around.
void CProgressDialog::pageTitle(DWORD pageNumber)
{
    // A duplex sheet's title names both its pages: the counter stands at the back page.
    const DWORD first = m_duplex && pageNumber > 0 ? pageNumber - 1 : pageNumber;
    postTitle(PageTitle(displayName(), kf::shared::LoadResourceString(kScanningPageText), first, m_duplex));
}

// Continues where the last call stopped, so a growing page is not read again from the top. With a
// step of 4 and 10 lines written it takes rows 0, 4 and 8 and remembers 12; at 14 lines the next
// call adds row 12 alone.
void CProgressDialog::sampleNewRows(int side, const PageFileRecord& page, bool restart)
{
    Sample& sample = m_samples[side];
    const LONG step = m_arrangement.pixelStep;
    const int bits = page.infoHeader.bitCount;
    if (restart || sample.width == 0) sample = Sample{};
    if ((!page.file && !page.memoryOpen) || page.rowStride <= 0 || page.width <= 0 || (bits != 1 && bits != 8 && bits != 24)) return;
    sample.channels = bits == 24 ? 3 : 1;
    // Rounded up to match the pixel loop below: a width of 10 with a step of 4 gives 3 samples, at
    // x = 0, 4 and 8. Rounding down would let the loop write past the row's space.
    sample.width = static_cast<int>((page.width + step - 1) / step);
    if (sample.nextLine >= page.linesWritten) return;
    // The rows written so far, top-down: in the page's own pixels when it is scanned into memory (this
    // runs on the scan thread, which fills them), else in the page writer's companion after the headers.
    const auto stride = static_cast<std::size_t>(page.rowStride);
    std::optional<kf::core::InputFile> in;
    if (!page.memoryOpen) in.emplace(page.file->path());
    std::vector<std::uint8_t> buffer(in ? stride : 0);
    const std::size_t rowBytes = static_cast<std::size_t>(sample.width) * static_cast<std::size_t>(sample.channels);
    DWORD line = sample.nextLine;
    for (; line < page.linesWritten; line += static_cast<DWORD>(step)) {
        const std::uint8_t* row = buffer.data();
        if (in) {
            const std::uint64_t offset = page.fileHeader.offBits + static_cast<std::uint64_t>(line) * stride;
            // A row that is not fully in the file yet ends the loop without advancing, so the next
            // call tries the same line again.
            if (in->readAt(offset, buffer.data(), buffer.size()) != buffer.size()) break;
        } else {
            const std::size_t offset = static_cast<std::size_t>(line) * stride;
            // The same rule for a page in memory: a row reaching beyond the pixels held so far is
            // left for a later call.
            if (offset + stride > page.pixels.size()) break;
            row = page.pixels.data() + offset;
        }
        const std::size_t at = sample.pixels.size();
        sample.pixels.resize(at + rowBytes);
        std::uint8_t* out = sample.pixels.data() + at;
        for (LONG x = 0; x < page.width; x += step) {
            if (bits == 1) {
                *out++ = (row[static_cast<std::size_t>(x >> 3)] >> (7 - (x & 7))) & 1 ? 255 : 0; // colour 1 is white
            } else if (bits == 8) {
                *out++ = row[static_cast<std::size_t>(x)];
            } else {
                const std::uint8_t* p = row + static_cast<std::size_t>(x) * 3;
                *out++ = p[0];
                *out++ = p[1];
                *out++ = p[2];
            }
        }
        ++sample.rows;
    }
    sample.nextLine = line;
}

// Replaces the side's sample with one taken from a complete picture file and reports the page's
// size in unreduced pixels.
void CProgressDialog::sampleBitmapFile(int side, const std::string& file, std::uint32_t& width, std::uint32_t& height)
{
    Sample& sample = m_samples[side];
    sample = Sample{};
    const LONG step = m_arrangement.pixelStep;
    int reduction = 1;
    kf::image::Bitmap bitmap;
    if (kf::image::detectImageFormat(file) == kf::image::ImageFormat::Jpeg) {
        reduction = jpegReduction(step);
        bitmap = kf::image::readJpegReduced(file, reduction);
    } else {
        bitmap = kf::image::readImage(file);
    }
    // The reduced size is multiplied back: a picture decoded to 126 columns at a reduction of 8
    // counts as 1008 for the thumbnail's size.
    width = static_cast<std::uint32_t>(bitmap.width()) * static_cast<std::uint32_t>(reduction);
    height = static_cast<std::uint32_t>(bitmap.height()) * static_cast<std::uint32_t>(reduction);
    // The part of the step the decoder has not already done: a step of 16 is a reduction of 8 and
    // then every 2nd pixel. A step of 5 decodes at 4 and takes every pixel, leaving a slightly
    // larger sample that is scaled when shown.
    const int remaining = std::max(1, static_cast<int>(step) / reduction);
    sample.channels = bitmap.isIndexed() && bitmap.hasGreyPalette() ? 1 : 3;
    sample.width = (bitmap.width() + remaining - 1) / remaining;
    const std::size_t rowBytes = static_cast<std::size_t>(sample.width) * static_cast<std::size_t>(sample.channels);
    for (int y = 0; y < bitmap.height(); y += remaining) {
        const std::size_t at = sample.pixels.size();
        sample.pixels.resize(at + rowBytes);
        std::uint8_t* out = sample.pixels.data() + at;
        const std::uint8_t* row = bitmap.row(y);
        for (int x = 0; x < bitmap.width(); x += remaining, out += sample.channels) samplePixel(bitmap, row, x, sample.channels, out);
        ++sample.rows;
    }
}

// Queues a copy of the side's sample, so the caller can go on adding rows while the GUI thread
// draws. Nothing is queued when no row was sampled or the computed size is empty.
void CProgressDialog::postThumbnail(int side, std::uint32_t pageWidth, std::uint32_t pageHeight)
{
    const Sample& sample = m_samples[side];
    const kf::ui::Size size = PageThumbnailSize(pageWidth, pageHeight, static_cast<std::uint32_t>(std::max<LONG>(m_expectedLines, 0)), m_arrangement);
    if (sample.rows == 0 || size.cx <= 0 || size.cy <= 0) return;
    const std::size_t bytes = static_cast<std::size_t>(sample.width) * static_cast<std::size_t>(sample.channels) * static_cast<std::size_t>(sample.rows);
    if (sample.pixels.size() < bytes) return;
    std::lock_guard lock(m_postLock);
    // A thumbnail not yet fetched is overwritten in place, so the GUI thread gets the latest state
    // and skips those in between.
    PendingThumbnail& pending = m_pendingThumbnail[side] ? *m_pendingThumbnail[side] : m_pendingThumbnail[side].emplace();
    pending.pixels.assign(sample.pixels.begin(), sample.pixels.begin() + static_cast<std::ptrdiff_t>(bytes));
    pending.width = sample.width;
    pending.rows = sample.rows;
    pending.channels = sample.channels;
    pending.size = size;
    if (m_thumbnailPosted[side]) return; // the post on its way shows the newest thumbnail
    m_thumbnailPosted[side] = true;
    // The post holds a weak reference: if the dialog is gone when it runs, it does nothing.
    kf::ui::postToGuiThread([weak = weak_from_this(), side] {
        if (const auto dialog = weak.lock()) dialog->showPendingThumbnail(side);
    });
}

// Works like postThumbnail: while a post is under way only the pending text is replaced, and the
// last title wins.
void CProgressDialog::postTitle(std::string title)
{
    std::lock_guard lock(m_postLock);
    m_pendingTitle = std::move(title);
    if (m_titlePosted) return;
    m_titlePosted = true;
    kf::ui::postToGuiThread([weak = weak_from_this()] {
        if (const auto dialog = weak.lock()) dialog->showPendingTitle();
    });
}

// Runs on the GUI thread. Taking the content and clearing the flag happen under one lock, so a
// thumbnail stored afterwards queues a new post and cannot be left lying. Scaling and drawing come
// after the lock is released and do not hold up the scan.
void CProgressDialog::showPendingThumbnail(int side)
{
    std::optional<PendingThumbnail> pending;
    {
        std::lock_guard lock(m_postLock);
        pending.swap(m_pendingThumbnail[side]);
        m_thumbnailPosted[side] = false;
    }
    // The window may have been closed between the post and its arrival.
    if (!pending || !isWindow()) return;
    const std::size_t rowBytes = static_cast<std::size_t>(pending->width) * static_cast<std::size_t>(pending->channels);
    kf::ui::Image image = kf::ui::Image::fromRows(pending->pixels.data(), pending->width, pending->rows, rowBytes, pending->channels);
    // Sampling by whole steps seldom hits the wanted size exactly, so the remaining difference is
    // scaled away here.
    if (image.width() != pending->size.cx || image.height() != pending->size.cy) image = image.scaled(pending->size.cx, pending->size.cy);
    m_shown[side] = std::move(image);
    const int id = side == 1 && m_arrangement.sideBySide ? kBackThumbnailId : kFrontThumbnailId;
    staticControl(id).redraw();
}

// Takes the newest title under the lock and sets it outside, as showPendingThumbnail does with its
// picture.
void CProgressDialog::showPendingTitle()
{
    std::optional<std::string> title;
    {
        std::lock_guard lock(m_postLock);
        title.swap(m_pendingTitle);
        m_titlePosted = false;
    }
    if (title && isWindow()) window().setText(*title);
}

// The exchange lets just one caller see false, so the dialog logs a single warning in its
// lifetime, whichever page or side fails; otherwise an unreadable page could log at every preview.
void CProgressDialog::warnOnce(const std::string& text)
{
    if (!m_warned.exchange(true)) kf::core::logWarning(text);
}

} // namespace kf::scan
