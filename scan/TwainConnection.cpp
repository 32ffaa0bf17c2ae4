/*
 * Runs a whole TWAIN session for one job, from opening the source manager to closing it again.
 * RunTwainConnection opens the wanted source, enables it and then pumps the thread's messages,
 * because the source announces its pages and its wish to close through them. Each announcement
 * starts a PageTransfer, which fetches the pages through one transfer file, renames each, pairs
 * fronts with backs and hands them to the job site's queue. Every TWAIN call goes through
 * TwainConnection::call, whose recorded return code is shared state: it ends the transfer loop,
 * decides which messages are dispatched and gives the session's result.
 */
#include "scan/TwainConnection.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "scan/TwainPagePairing.h"

#include <cstring>
#include <optional>
#include <system_error>

namespace kf::scan {

namespace {

// Capability numbers from 0x8000 up are left to each source's vendor, so what this one does
// depends on the source. OpenTwainSource switches it off and accepts any answer.
constexpr TW_UINT16 kVendorCapability = 0x8017;
constexpr char kProductFamily[] = "Keyfold 4.6";
constexpr std::uint64_t kInstantDeliveryMemory = 0x40000000;  // 1 GB
// The longest the message loop sleeps before it asks the site again whether to abandon.
constexpr DWORD kIdleWaitMs = 100;

// Clears the whole field first and copies one character less than its size, so a text that is too
// long is cut but still terminated.
void copyName(TW_STR32& field, const char* text)
{
    std::memset(field, 0, sizeof field);
    std::strncpy(field, text, sizeof field - 1);
}

// Must run before the source manager is opened: the manager puts the application's id into this
// structure, and a later reset would wipe it out.
void fillApplication(TW_IDENTITY& identity)
{
    identity = TW_IDENTITY{};
    identity.Version = TW_VERSION{4, 0, TWLG_USA, TWCY_USA, {}};
    copyName(identity.Version.Info, kProductFamily);
    identity.ProtocolMajor = 2;
    identity.ProtocolMinor = 1;
    identity.SupportedGroups = DG_CONTROL | DG_IMAGE;
    copyName(identity.Manufacturer, "Trevalon");
    copyName(identity.ProductFamily, kProductFamily);
    copyName(identity.ProductName, "Keyfold TWAIN Client");
}

// An empty path and a failed removal are both ignored, so callers can pass a page that never got a
// file. Only a file that was really removed is logged.
void removeQuietly(const std::filesystem::path& file)
{
    std::error_code ignored;
    if (!file.empty() && std::filesystem::remove(file, ignored)) kf::core::logInfo("TWAIN page not handed on, removed: " + file.string());
}

// Sets cap to a one-value item through container; answers the return code.
TW_UINT16 setOneValue(TwainConnection& c, HGLOBAL container, TW_UINT16 cap, TW_UINT16 type, TW_UINT32 item)
{
    *static_cast<TW_ONEVALUE*>(GlobalLock(container)) = TW_ONEVALUE{type, item};
    // Unlocked before the call, because the source locks the container itself to read it.
    GlobalUnlock(container);
    TW_CAPABILITY capability{cap, TWON_ONEVALUE, container};
    return c.call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability, true, true);
}

// A one-value capability's item, asked with msg; nothing when the source does not answer it.
std::optional<TW_UINT32> getOneValue(TwainConnection& c, TW_UINT16 cap, TW_UINT16 msg = MSG_GET)
{
    TW_CAPABILITY capability{cap, TWON_ONEVALUE, nullptr};
    // Not recorded: a source that lacks an optional capability must not leave a failure in
    // lastReturnCode, which would end the transfer loop.
    if (c.call(DG_CONTROL, DAT_CAPABILITY, msg, &capability, true, false) != TWRC_SUCCESS) return std::nullopt;
    std::optional<TW_UINT32> item;
    if (capability.hContainer && capability.ConType == TWON_ONEVALUE) {
        if (const auto* one = static_cast<const TW_ONEVALUE*>(GlobalLock(capability.hContainer))) item = one->Item;
        GlobalUnlock(capability.hContainer);
    }
    // The source allocates the container of a query and the application frees it, also when it is
    // of another kind and its item is not used.
    GlobalFree(capability.hContainer);
    return item;
}

// TWAIN keeps the condition only for the latest failure and clears it once read, so this must be
// asked straight after the failed call. If the query itself fails, the zeroed status reads as
// success.
TW_UINT16 sourceCondition(TwainConnection& c)
{
    TW_STATUS status{};
    c.call(DG_CONTROL, DAT_STATUS, MSG_GET, &status, true, false);
    return status.ConditionCode;
}

std::size_t itemSize(TW_UINT16 type)
{
    switch (type) {
    case TWTY_INT8:
    case TWTY_UINT8: return 1;
    case TWTY_INT16:
    case TWTY_UINT16:
    case TWTY_BOOL: return 2;
    case TWTY_INT32:
    case TWTY_UINT32:
    case TWTY_FIX32: return 4;
    // Strings, frames and the like: the size is only compared with four bytes, so any larger
    // number will do.
    default: return 8;
    }
}

// One transfer call: its pages from the source to the queue.
class PageTransfer {
public:
    // Lives for one announcement of pages, so the page count and the pages held for pairing start
    // afresh each time.
    PageTransfer(TwainJobSite& site, TwainConnection& c) : m_site(site), m_c(c) {}
    bool run();

private:
    bool duplexReading(bool guardMemory);
    void memoryGuard();
    // Moves the transfer file to a name of its own; false when that fails.
    bool takePage(TwainPage& page);
    void handOn(std::vector<TwainHandOn> pages);
    void endAndReset(bool recorded);
    void closeSource();
    void lowDisk(const TwainPage& page);
    void dropHeld();

    TwainJobSite& m_site;
    TwainConnection& m_c;
    // The one file the source writes every page to; takePage renames it away before the next page
    // comes.
    std::filesystem::path m_transferFile;
    TwainPagePairing m_pairing;
    std::optional<TwainPage> m_waitingFront;  // without side information: a front waiting for its back
    // Set by the first page the queue refuses and never reset; the pages that follow are deleted
    // instead of queued.
    bool m_failed = false;
};

// True only when the feeder is on and duplex is both supported and switched on; a question the
// source does not answer counts as no. The memory check sits after the feeder test but before the
// duplex ones, so it covers one-sided feeder scans too.
bool PageTransfer::duplexReading(bool guardMemory)
{
    const auto feeder = getOneValue(m_c, CAP_FEEDERENABLED);
    if (!feeder || !*feeder) return false;
    if (guardMemory) memoryGuard();
    const auto duplex = getOneValue(m_c, CAP_DUPLEX);
    if (!duplex || !*duplex) return false;
    const auto enabled = getOneValue(m_c, CAP_DUPLEXENABLED);
    return enabled && *enabled;
}

void PageTransfer::memoryGuard()
{
    if (!m_site.instantDeliveryGuarded()) return;
    const auto resolution = getOneValue(m_c, ICAP_XRESOLUTION, MSG_GETCURRENT);
    if (!resolution) return;
    // A TWAIN fixed-point number has its whole part in the low 16 bits: 1200.5 arrives as
    // 0x800004B0, and the mask leaves 0x04B0, which is 1200.
    const auto whole = static_cast<TW_INT16>(*resolution & 0xffff);
    if (whole >= 1200 && m_site.availableMemory() < kInstantDeliveryMemory) {
        kf::core::logInfo("TWAIN scan at " + std::to_string(whole) + " dpi with little memory: no instant delivery for this job");
        m_site.clearInstantDelivery();
    }
}

bool PageTransfer::takePage(TwainPage& page)
{
    try {
        // Created in the transfer file's own folder, so the rename stays within one file system
        // and needs no copying.
        page.file = kf::core::createUniqueFile("~KF", ".bmp", m_transferFile.parent_path());
        std::filesystem::rename(m_transferFile, page.file);  // over our own claim of the name
        return true;
    } catch (const std::exception& error) {
        kf::core::logWarning(std::string("TWAIN page cannot be kept: ") + error.what());
        removeQuietly(page.file);
        return false;
    }
}

// A page's file belongs to this transfer until the queue accepts it; a refused or skipped page is
// therefore deleted here, and a pair loses both its files.
void PageTransfer::handOn(std::vector<TwainHandOn> pages)
{
    for (auto& item : pages) {
        if (m_failed) {
            removeQuietly(item.first.file);
            if (item.second) removeQuietly(item.second->file);
            continue;
        }
        const bool queued = item.second ? m_site.queuePair(item.first, *item.second) : m_site.queueSingle(item.first);
        if (!queued) {
            // A page the queue refused (its bitmap unreadable) fails the transfer; nothing of it stays.
            kf::core::logWarning("TWAIN page refused by the queue: " + item.first.file.string());
            removeQuietly(item.first.file);
            if (item.second) removeQuietly(item.second->file);
            m_failed = true;
        }
    }
}

// The first call ends the current transfer and the second discards those still pending. With
// recorded false, lastReturnCode keeps the code of the transfer that failed, and run answers by
// it.
void PageTransfer::endAndReset(bool recorded)
{
    TW_PENDINGXFERS pending{};
    m_c.call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending, true, recorded);
    m_c.call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending, true, recorded);
}

void PageTransfer::closeSource()
{
    m_c.call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &m_c.ui, true, true);
    // Posted, not sent: the transfer still runs inside the message loop, which takes the message
    // after run has returned, destroys the window and so ends.
    PostMessage(m_c.window, WM_CLOSE, 0, 0);
}

void PageTransfer::dropHeld()
{
    // Pages still waiting for their other side were never queued, so their files are still this
    // transfer's to delete.
    for (auto& item : m_pairing.flush()) removeQuietly(item.first.file);
    if (m_waitingFront) removeQuietly(m_waitingFront->file);
    m_waitingFront.reset();
}

// Called before the page has a file of its own; its data is still in the transfer file, which run
// removes. The source is stopped and the held files are gone before the message is shown.
void PageTransfer::lowDisk(const TwainPage& page)
{
    endAndReset(true);
    closeSource();
    // The job learns of the full disk: its status is the out-of-disk one.
    m_site.setConditionCode(TWCC_FILEWRITEERROR);
    removeQuietly(page.file);
    dropHeld();
    m_site.showLowDisk();
}

bool PageTransfer::run()
{
    try {
        m_transferFile = kf::core::createUniqueFile("~KF");
    } catch (const kf::core::HResultError& error) {
        kf::core::logWarning(std::string("no transfer file for the TWAIN pages: ") + error.what());
    }
    if (!m_transferFile.empty()) {
        TW_SETUPFILEXFER setup{};
        std::strncpy(setup.FileName, m_transferFile.c_str(), sizeof setup.FileName - 1);
        setup.Format = TWFF_BMP;
        m_c.call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup, true, true);
    }
    bool previousDuplex = duplexReading(false);
    const bool hasWorker = m_site.ensureWorker();
    DWORD pageCount = 0;
    bool firstOfCall = true;
    TW_PENDINGXFERS pending{};
    do {
        const bool duplex = duplexReading(true);
        // In duplex, odd counts are fronts and even ones backs. When duplex comes on after three
        // one-sided pages, the count goes from 3 to 4, so the next page is 5, a front; without
        // this step it would be 4 and pass for a back.
        if (duplex && !previousDuplex && pageCount % 2 == 1) ++pageCount;
        previousDuplex = duplex;
        const TW_UINT16 rc = m_c.call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr, true, true);
        if (rc == TWRC_XFERDONE) {
            // The extended image information is available only between the finished transfer and
            // MSG_ENDXFER, so this order must stay.
            const bool hasSide = ReadPageSideInfo(m_c);
            pending = TW_PENDINGXFERS{};
            m_c.call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending, true, true);
            TwainPage page;
            page.endOfDocument = pending.EOJ == 1 && m_site.multiPageFormat();
            if (!hasWorker) continue;  // the page is not named or queued; its file goes at the end
            page.pageCount = ++pageCount;
            if (!m_site.hasTempSpace()) {
                lowDisk(page);
                removeQuietly(m_transferFile);
                return m_c.lastReturnCode != TWRC_FAILURE;
            }
            if (!takePage(page)) {
                // The continue goes to the loop's condition, where the abandoned job ends the
                // loop.
                m_site.abandon();
                continue;
            }
            page.side = m_c.side;
            if (!hasSide) {
                // Pages held for pairing by their side information arrived earlier, so they go to
                // the queue before this one.
                handOn(m_pairing.flush());
                // Without side information the count decides: page 1 waits as a front, page 2 is
                // joined to it as its back, and page 3 waits again.
                const bool front = !(duplex && pageCount % 2 == 0);
                if (!duplex) {
                    page.side[3] = 0;
                    handOn({{page, std::nullopt}});
                } else if (front) {
                    // The earlier front never got its back, so it goes on alone before the new one
                    // takes its place.
                    if (m_waitingFront) handOn({{*m_waitingFront, std::nullopt}});
                    page.side[3] = 0;
                    m_waitingFront = page;
                } else {
                    page.side[3] = 1;
                    if (m_waitingFront) handOn({{*m_waitingFront, page}});
                    else handOn({{page, std::nullopt}});
                    m_waitingFront.reset();
                }
            } else {
                handOn(m_pairing.add(page, pending.Count != 0, firstOfCall));
            }
            firstOfCall = false;
            if (m_failed) m_site.abandon();
        } else if (rc == TWRC_CANCEL) {
            // The user cancelled at the source: pages received so far are still handed on, and
            // only then comes the question whether the whole job is to end. If not, the remaining
            // transfers are dropped and the job stays alive.
            handOn(m_pairing.flush());
            if (m_waitingFront) handOn({{*m_waitingFront, std::nullopt}});
            m_waitingFront.reset();
            removeQuietly(m_transferFile);
            if (m_site.askCancelWholeJob(m_c.window)) m_site.abandon();
            pending = TW_PENDINGXFERS{};
            m_c.call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending, true, true);
            m_c.call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending, true, true);
        } else {
            m_site.abandon();
            // Asked before endAndReset, whose calls could replace the condition of the failed
            // transfer.
            m_site.setConditionCode(sourceCondition(m_c));
            // A zero count ends the loop.
            pending = TW_PENDINGXFERS{};
            endAndReset(false);
        }
    } while (pending.Count != 0 && m_c.lastReturnCode != TWRC_FAILURE && !m_site.isAbandoned());
    if (m_site.isAbandoned()) {
        closeSource();
        dropHeld();
    } else {
        // A duplex transfer that ends after a front page still hands that page on, alone.
        handOn(m_pairing.flush());
        if (m_waitingFront) handOn({{*m_waitingFront, std::nullopt}});
        m_waitingFront.reset();
    }
    removeQuietly(m_transferFile);
    return m_c.lastReturnCode != TWRC_FAILURE;
}

} // namespace

// A null destination addresses the source manager itself, any other call the open source.
// Housekeeping calls pass recorded as false so that they do not hide the result of the call that
// matters.
TW_UINT16 TwainConnection::call(TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, void* data, bool toSource, bool recorded)
{
    const TW_UINT16 rc = entry(&application, toSource ? &source : nullptr, group, dat, msg, data);
    if (recorded) lastReturnCode = rc;
    return rc;
}

bool ReadPageSideInfo(TwainConnection& c)
{
    // -1 marks an item the source did not answer, as distinct from a real 0 such as the front
    // side.
    c.side.fill(-1);
    constexpr TW_UINT16 kIds[7] = {TWEI_DOCUMENTNUMBER, TWEI_PAPERCOUNT, TWEI_PAGENUMBER, TWEI_PAGESIDE,
                                   TWEI_FRAMENUMBER, TWEI_PIXELFLAVOR, TWEI_PATCHCODE};
    // TW_EXTIMAGEINFO already holds one TW_INFO, so six more make room for the seven questions.
    const HGLOBAL block = GlobalAlloc(GHND, sizeof(TW_EXTIMAGEINFO) + 6 * sizeof(TW_INFO));
    if (!block) return false;
    auto* info = static_cast<TW_EXTIMAGEINFO*>(GlobalLock(block));
    info->NumInfos = 7;
    for (int i = 0; i < 7; ++i) info->Info[i].InfoID = kIds[i];
    const bool answered = c.call(DG_IMAGE, DAT_EXTIMAGEINFO, MSG_GET, info, true, false) == TWRC_SUCCESS;
    if (answered) {
        for (int i = 0; i < 7; ++i) {
            const auto& entry = info->Info[i];
            if (entry.ReturnCode != TWRC_SUCCESS) continue;
            const auto item = static_cast<LONG>(entry.Item);
            // Index 3, the page side, becomes 1 for the bottom and 0 otherwise; index 5, the pixel
            // flavour, becomes 1 for vanilla and 0 otherwise. The other items are taken as they
            // come.
            c.side[i] = i == 3 ? (item == TWCS_BOTTOM ? 1 : 0) : i == 5 ? (item == TWPF_VANILLA ? 1 : 0) : item;
            // Up to four bytes the value sits in Item itself; beyond that Item is a handle the
            // application must free. One 32-bit number fits, two make eight bytes and come as a
            // handle.
            if (entry.ItemType == TWTY_HANDLE || itemSize(entry.ItemType) * entry.NumItems > 4)
                GlobalFree(reinterpret_cast<HGLOBAL>(entry.Item));
        }
    }
    GlobalUnlock(block);
    GlobalFree(block);
    return answered;
}

bool TransferTwainPages(TwainJobSite& site, TwainConnection& connection) { return PageTransfer(site, connection).run(); }

// On success both the manager and the source stay open for RunTwainConnection to close; each
// failure after the manager has opened closes what was opened, the source first.
bool OpenTwainSource(TwainJobSite& site, TwainConnection& c, const std::string& wanted, HWND window)
{
    fillApplication(c.application);
    c.window = window;
    if (c.call(DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &c.window, false, true) == TWRC_FAILURE) return false;
    const auto closeManager = [&] { c.call(DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &c.window, false, true); };
    if (c.call(DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &c.source, false, true) != TWRC_SUCCESS) {
        closeManager();
        return false;
    }
    const bool exact = site.isMultiUnit();
    for (;;) {
        // The length is bounded by the field, so a name that fills it without a terminator is
        // still read correctly.
        const std::string product(c.source.ProductName, strnlen(c.source.ProductName, sizeof c.source.ProductName));
        const bool matches = exact ? product == wanted : product.find(wanted) != std::string::npos;
        // With several units the name must match exactly, otherwise part of it is enough: "Scan"
        // also finds "Scan 2". A match that does not open is passed over and the search goes on.
        if (matches && c.call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &c.source, false, true) == TWRC_SUCCESS) break;
        if (c.call(DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &c.source, false, true) != TWRC_SUCCESS) {
            closeManager();
            return false;
        }
    }
    const HGLOBAL container = GlobalAlloc(GHND, sizeof(TW_ONEVALUE));
    if (!container) {
        c.call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &c.source, false, true);
        closeManager();
        return false;
    }
    setOneValue(c, container, kVendorCapability, TWTY_BOOL, FALSE);  // its answer does not count
    // PageTransfer fetches pages as files, so a source that refuses file transfer is of no use
    // here. Only a plain failure counts; an answer that asks to check the status passes.
    const TW_UINT16 mechanism = setOneValue(c, container, ICAP_XFERMECH, TWTY_UINT16, TWSX_FILE);
    GlobalFree(container);
    if (mechanism == TWRC_FAILURE) {
        // The condition is fetched while the source is still open and before another call can
        // replace it.
        site.setConditionCode(sourceCondition(c));
        c.call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &c.source, false, true);
        closeManager();
        return false;
    }
    return true;
}

HRESULT RunTwainConnection(TwainJobSite& site, DSMENTRYPROC entry)
{
    std::string names, wanted;
    if (const HRESULT hr = site.deviceNameText(names, wanted); FAILED(hr)) return hr;
    site.setTwainWindow(nullptr);
    if (!entry) return E_INVALIDARG;
    TwainConnection c;
    c.entry = entry;
    // The source's parent window: never shown; it gives the source a thread to post to, and closing it
    // ends the connection.
    const HWND window = kf::msg::createWindow(DefWindowProc);
    if (!window) return E_FAIL;
    if (!OpenTwainSource(site, c, wanted, window)) {
        DestroyWindow(window);
        return E_FAIL;
    }
    // The source shows its own user interface, not modal, with the hidden window as its parent.
    c.ui = TW_USERINTERFACE{TRUE, FALSE, reinterpret_cast<TW_HANDLE>(window)};
    const TW_UINT16 enabled = c.call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &c.ui, true, true);
    site.setTwainWindow(window);
    if (enabled != TWRC_FAILURE) {
        // Lets an abandoned job stop the source once rather than on every round of the loop; it is
        // set again when disabling fails, so that the stop is retried.
        bool armed = true;
        while (IsWindow(window)) {
            MSG msg{};
            const bool inHand = PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE) != FALSE;
            TW_UINT16 sourceMessage = MSG_NULL;
            bool abandonNow = false;
            if (!inHand) {
                abandonNow = site.shouldAbandon();
                if (!abandonNow) {
                    // Nothing to do: wait for a message a while, then test again.
                    MsgWaitForMultipleObjects(0, nullptr, FALSE, kIdleWaitMs, QS_ALLINPUT);
                    continue;
                }
            } else {
                // While the source is enabled, TWAIN wants every message offered to it first;
                // TWMessage then says whether the source has something to announce.
                TW_EVENT event{&msg, MSG_NULL};
                c.call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event, true, true);
                sourceMessage = event.TWMessage;
                abandonNow = msg.message == WM_QUIT || site.shouldAbandon();
            }
            if (abandonNow && armed) {
                TW_PENDINGXFERS pending{};
                // Not recorded, because the dispatch test at the end of the round still needs the
                // code from MSG_PROCESSEVENT.
                c.call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending, true, false);
                c.call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending, true, false);
                // From here abandoning follows the same path as a source that asks to be closed.
                sourceMessage = MSG_CLOSEDSREQ;
                armed = false;
            }
            if (sourceMessage == MSG_XFERREADY) {
                TransferTwainPages(site, c);
            } else if (sourceMessage == MSG_CLOSEDSREQ || sourceMessage == MSG_CLOSEDSOK) {
                if (c.call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &c.ui, true, true) != TWRC_FAILURE)
                    PostMessage(window, WM_CLOSE, 0, 0);
                else
                    armed = true;
            }
            // Only a message the source did not take is dispatched. This is also how the posted
            // WM_CLOSE reaches DefWindowProc, which destroys the window and ends the loop.
            if (inHand && c.lastReturnCode == TWRC_NOTDSEVENT) {
                TranslateMessage(&msg);
                DispatchMessage(&msg);
            }
        }
    }
    c.call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &c.source, false, true);
    // Closing the source was the last recorded call, so its code decides the result; closing the
    // manager cannot change it.
    const TW_UINT16 lastRecorded = c.lastReturnCode;
    c.call(DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &c.window, false, false);
    // The window is the manager's parent and so outlives it. It still exists here only when
    // enabling failed, since the loop runs until the window is gone.
    if (IsWindow(window)) DestroyWindow(window);
    site.setTwainWindow(nullptr);
    return lastRecorded == TWRC_FAILURE ? E_FAIL : S_OK;
}

} // namespace kf::scan
