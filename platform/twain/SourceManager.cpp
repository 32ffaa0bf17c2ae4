/*
 * Answers the calls of a TWAIN source manager inside the program and carries them out on SANE
 * devices. openManager hands out a plain function that leads each call into one Manager object,
 * which checks the state, then routes by group and data type. An application opens the manager,
 * opens a source, sets choices and a file name, and enables the source. A scan message that comes
 * back through the event call starts the first frame. File transfers then write one BMP per page,
 * and ending a transfer starts the next sheet when the feeder is in use.
 */
#include "platform/twain/SourceManager.h"

#include "platform/twain/SourcePage.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/msg/Message.h"
#include "platform/sane/NamedDeviceHold.h"
#include "platform/sane/SaneDevice.h"
#include "platform/sane/SaneLibrary.h"
#include "platform/sane/SaneStatus.h"
#include "platform/sane/SaneUnits.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace kf::twain {

namespace {

namespace Condition = kf::sane::Condition;

// One byte less than the field, so that a name of full length still ends in a zero.
constexpr std::size_t kNameBytes = sizeof(TW_STR32) - 1;  // 33
// A4 in thousandths of an inch: 210 mm is 8.268 inches and 297 mm is 11.693 inches.
constexpr int kA4WidthThou = 8268, kA4HeightThou = 11693;

// TWAIN states of the application and its source.
enum State { ManagerLoaded = 2, ManagerOpen = 3, SourceOpen = 4, SourceEnabled = 5, TransferReady = 6, Transferring = 7 };

// Ties the identity the application sees to the name the device is opened by. The application only
// hands back the identity, so the SANE name has to be kept here.
struct Source {
    TW_IDENTITY identity{};
    std::string saneName;
};

// The device conditions and failures of a scan as condition codes, in one place.
TW_UINT16 conditionCodeOf(HRESULT hr)
{
    // Serves both thrown errors and the conditions startFrame returns, so one jam gives the same
    // code either way. A value without a case of its own becomes the general failure TWCC_BUMMER.
    switch (hr) {
    case Condition::Jammed: return TWCC_PAPERJAM;
    case Condition::CoverOpen: return TWCC_INTERLOCK;
    case Condition::NoDocuments: return TWCC_NOMEDIA;
    case Condition::NotFound: return TWCC_CHECKDEVICEONLINE;
    case E_OUTOFMEMORY: return TWCC_LOWMEMORY;
    case HRESULT_FROM_WIN32(ERROR_READ_FAULT): return TWCC_CHECKDEVICEONLINE;
    default: return TWCC_BUMMER;
    }
}

void copyName(TW_STR32& field, std::string_view text)
{
    // The field is cleared first: a short text leaves no stale bytes behind it, and a text cut at
    // 33 bytes still has its zero in the 34th.
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), std::min(text.size(), kNameBytes));
}

// Holds the state of the one application and the one source that can be open at a time. The
// handlers run with m_mutex held by entry, so none of them may lock it again.
class Manager {
public:
    TW_UINT16 entry(pTW_IDENTITY origin, pTW_IDENTITY destination, TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
    void setUi(SourceUiFactory factory)
    {
        // Waits for a running call to end. The new factory counts from the next MSG_ENABLEDS; an
        // interface already shown stays. Interface callbacks made during a call run under this
        // same lock, so they must not come here.
        std::lock_guard lock(m_mutex);
        m_uiFactory = std::move(factory);
    }

private:
    TW_UINT16 fail(TW_UINT16 condition)
    {
        // Keeps the code for a later DAT_STATUS call and returns the general failure, so that a
        // handler can refuse in one statement.
        m_condition = condition;
        return TWRC_FAILURE;
    }
    TW_UINT16 control(pTW_IDENTITY origin, pTW_IDENTITY destination, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 image(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 parent(pTW_IDENTITY origin, TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 identity(TW_UINT16 msg, pTW_IDENTITY data);
    TW_UINT16 openSource(pTW_IDENTITY wanted);
    void closeSource();
    TW_UINT16 capability(TW_UINT16 msg, TW_CAPABILITY* cap);
    TW_UINT16 userInterface(TW_UINT16 msg, TW_USERINTERFACE* ui);
    TW_UINT16 processEvent(TW_EVENT* event);
    TW_UINT16 pendingTransfers(TW_UINT16 msg, TW_PENDINGXFERS* pending);
    TW_UINT16 fileTransfer();
    TW_UINT16 extendedInfo(TW_EXTIMAGEINFO* info);
    TW_UINT16 imageLayout(TW_UINT16 msg, TW_IMAGELAYOUT* layout);
    // Starts the next frame; answers the device condition (Ready when a frame runs).
    LONG startFrame();
    // The page area in thousandths of an inch: the one set, or A4 (the bed where it is smaller).
    struct Area {
        int left, top, right, bottom;
    };
    Area currentArea() const;
    // Each side is limited by itself: a bed of 8500 by 11000 gives an area of 8268 by 11000.
    Area defaultArea() const { return {0, 0, std::min(kA4WidthThou, m_caps.bedWidth), std::min(kA4HeightThou, m_caps.bedHeight)}; }
    void writePage(const std::string& path);

    std::mutex m_mutex;  // over the whole entry: one call at a time
    SourceUiFactory m_uiFactory;
    // Compared with < and > in several handlers, so the values of State must keep their rising
    // order.
    int m_state = ManagerLoaded;
    TW_UINT16 m_condition = TWCC_SUCCESS;
    // Shared by sources and application and not set back when the manager closes, so an identity
    // from an earlier listing does not match a source of a later one. It starts at 1 because
    // openSource reads an Id of 0 as "look by name".
    TW_UINT32 m_nextId = 1;
    TW_UINT32 m_applicationId = 0;
    std::shared_ptr<kf::sane::SaneLibrary> m_library;
    std::vector<Source> m_sources;
    std::size_t m_cursor = 0;

    // The open source.
    std::optional<Source> m_open;
    std::unique_ptr<kf::sane::NamedDeviceHold> m_hold;
    std::unique_ptr<kf::sane::SaneDevice> m_device;
    kf::sane::SaneCapabilities m_caps;
    SourceChoices m_choices;
    std::unique_ptr<SourceUi> m_ui;
    // The thread of the window given when the source was enabled; the scan message is posted to
    // it.
    DWORD m_owner = 0;
    std::string m_fileName;     // set up by DAT_SETUPFILEXFER; nothing is written without it
    // True from a successful start until the frame is read or cancelled; it tells whether there is
    // something to cancel.
    bool m_frameRunning = false;
    std::optional<TW_UINT16> m_failedStart;  // a next sheet that failed to start answers the next transfer
    // True only between a page written in full and the end of its transfer. Without it, a page
    // that failed or was cancelled would still make the feeder pull the next sheet.
    bool m_transferDone = false;
    int m_pages = 0;     // pages transferred since the source opened
    int m_sheets = 0;    // sheets since the source opened
    int m_sheetFrames = 0;  // frames of the current sheet (two for a duplex sheet)
};

Manager& manager()
{
    // Created on the first use and not destroyed, so no device or library is torn down by a static
    // destructor while the program exits.
    static auto* instance = new Manager;
    return *instance;
}

// Does the checks common to the handlers and turns an HResultError from any of them into a failure
// with a condition code. State changed before the throw stays changed, so a handler has to set its
// state with that in mind.
TW_UINT16 Manager::entry(pTW_IDENTITY origin, pTW_IDENTITY destination, TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    std::lock_guard lock(m_mutex);
    // The status tells of the call before it.
    if (dat != DAT_STATUS) m_condition = TWCC_SUCCESS;
    if (!origin) return fail(TWCC_BADVALUE);
    // Until the manager is open only the opening itself and a status query get through; afterwards
    // the caller must carry the Id it was given. The status is exempt so that an application whose
    // opening failed can still ask for the reason.
    if (!(dat == DAT_PARENT && msg == MSG_OPENDSM) && dat != DAT_STATUS && (m_state < ManagerOpen || origin->Id != m_applicationId))
        return fail(TWCC_SEQERROR);
    try {
        if (group == DG_CONTROL) return control(origin, destination, dat, msg, data);
        if (group == DG_IMAGE) {
            if (!m_open || !destination || destination->Id != m_open->identity.Id) return fail(TWCC_BADDEST);
            return image(dat, msg, data);
        }
        return fail(TWCC_BADPROTOCOL);
    } catch (const kf::core::HResultError& error) {
        kf::core::logWarning(std::string("TWAIN source: ") + error.what());
        return fail(conditionCodeOf(error.hresult()));
    }
}

TW_UINT16 Manager::control(pTW_IDENTITY origin, pTW_IDENTITY destination, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    // The manager, the status and the identities come before the destination check, because they
    // are used while no source is open.
    if (dat == DAT_PARENT) return parent(origin, msg, data);
    if (dat == DAT_STATUS) {
        if (msg != MSG_GET) return fail(TWCC_BADPROTOCOL);
        if (!data) return fail(TWCC_BADVALUE);
        auto* status = static_cast<TW_STATUS*>(data);
        *status = TW_STATUS{m_condition, 0};
        // A condition is told once; a second query in a row answers TWCC_SUCCESS.
        m_condition = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    }
    if (dat == DAT_IDENTITY) {
        auto* source = static_cast<pTW_IDENTITY>(data);
        if (msg == MSG_OPENDS) return openSource(source);
        if (msg != MSG_CLOSEDS) return identity(msg, source);
        if (!source) return fail(TWCC_BADVALUE);
        if (!m_open || source->Id != m_open->identity.Id) return fail(m_open ? TWCC_BADDEST : TWCC_SEQERROR);
        // An enabled source has to be disabled first, so closeSource finds neither an interface on
        // screen nor a scan in progress.
        if (m_state != SourceOpen) return fail(TWCC_SEQERROR);
        closeSource();
        return TWRC_SUCCESS;
    }
    // Everything else is addressed to the open source.
    if (!m_open || !destination || destination->Id != m_open->identity.Id) return fail(m_open ? TWCC_BADDEST : TWCC_SEQERROR);
    switch (dat) {
    case DAT_CAPABILITY: return capability(msg, static_cast<TW_CAPABILITY*>(data));
    case DAT_USERINTERFACE: return userInterface(msg, static_cast<TW_USERINTERFACE*>(data));
    case DAT_EVENT:
        if (msg != MSG_PROCESSEVENT) return fail(TWCC_BADPROTOCOL);
        return processEvent(static_cast<TW_EVENT*>(data));
    case DAT_PENDINGXFERS: return pendingTransfers(msg, static_cast<TW_PENDINGXFERS*>(data));
    case DAT_SETUPFILEXFER: {
        if (!data) return fail(TWCC_BADVALUE);
        auto* setup = static_cast<TW_SETUPFILEXFER*>(data);
        if (msg == MSG_GET || msg == MSG_GETCURRENT) {
            std::memset(setup->FileName, 0, sizeof setup->FileName);
            std::memcpy(setup->FileName, m_fileName.data(), std::min(m_fileName.size(), sizeof setup->FileName - 1));
            setup->Format = TWFF_BMP;
            return TWRC_SUCCESS;
        }
        if (msg != MSG_SET) return fail(TWCC_BADPROTOCOL);
        // The name may change from opening the source up to the moment before a transfer, so an
        // application can name a new file for each page. It may not change between a transfer and
        // its MSG_ENDXFER.
        if (m_state < SourceOpen || m_state > TransferReady) return fail(TWCC_SEQERROR);
        // The length is bounded by the field, so a name without a closing zero is not read past
        // its end.
        const std::string name(setup->FileName, strnlen(setup->FileName, sizeof setup->FileName));
        // Only BMP files: the pages go on as bitmaps.
        if (setup->Format != TWFF_BMP || name.empty()) return fail(TWCC_BADVALUE);
        m_fileName = name;
        return TWRC_SUCCESS;
    }
    default: return fail(TWCC_BADPROTOCOL);
    }
}

TW_UINT16 Manager::parent(pTW_IDENTITY origin, TW_UINT16 msg, TW_MEMREF data)
{
    if (msg == MSG_OPENDSM) {
        if (m_state != ManagerLoaded) return fail(TWCC_SEQERROR);
        if (!data) return fail(TWCC_BADVALUE);
        // A failure in the library or the device search throws before m_state is set, so the
        // manager counts as closed and the application may try again.
        m_library = kf::sane::SaneLibrary::acquire();
        // The sources are listed when the manager opens, so that a device that came or went is seen.
        const auto units = kf::sane::SaneUnitTable::assign(m_library->refreshDevices());
        m_sources.clear();
        for (const auto& unit : units) {
            Source source;
            source.saneName = unit.saneName;
            source.identity.Id = m_nextId++;
            source.identity.Version = TW_VERSION{1, 0, TWLG_USA, TWCY_USA, {}};
            copyName(source.identity.Version.Info, "SANE " + unit.saneName);
            source.identity.ProtocolMajor = 2;
            source.identity.ProtocolMinor = 1;
            source.identity.SupportedGroups = DG_CONTROL | DG_IMAGE;
            copyName(source.identity.Manufacturer, unit.vendor);
            copyName(source.identity.ProductFamily, unit.model);
            // Shortened by productNameOf first, because copyName alone would cut the " #" ending
            // that tells two units of one model apart.
            copyName(source.identity.ProductName, productNameOf(unit.unitName()));
            m_sources.push_back(source);
        }
        // The Id is written into the caller's own identity; entry compares it on the calls that
        // follow.
        m_applicationId = origin->Id = m_nextId++;
        m_cursor = 0;
        m_state = ManagerOpen;
        return TWRC_SUCCESS;
    }
    if (msg == MSG_CLOSEDSM) {
        // With a source open the state is higher than ManagerOpen, so the source must be closed
        // before the manager.
        if (m_state != ManagerOpen) return fail(TWCC_SEQERROR);
        m_state = ManagerLoaded;
        m_applicationId = 0;
        return TWRC_SUCCESS;
    }
    return fail(TWCC_BADPROTOCOL);
}

TW_UINT16 Manager::identity(TW_UINT16 msg, pTW_IDENTITY data)
{
    if (!data) return fail(TWCC_BADVALUE);
    // MSG_GETFIRST only rewinds the cursor and then goes the way of MSG_GETNEXT. An empty list
    // therefore answers TWRC_ENDOFLIST at once.
    if (msg == MSG_GETFIRST) m_cursor = 0;
    else if (msg != MSG_GETNEXT) return fail(TWCC_BADPROTOCOL);
    if (m_cursor >= m_sources.size()) return TWRC_ENDOFLIST;
    *data = m_sources[m_cursor++].identity;
    return TWRC_SUCCESS;
}

TW_UINT16 Manager::openSource(pTW_IDENTITY wanted)
{
    if (!wanted) return fail(TWCC_BADVALUE);
    if (m_state != ManagerOpen) return fail(TWCC_SEQERROR);
    // An Id decides alone when there is one. With Id 0 the product name is compared, which lets an
    // application reopen a source it remembers by name; the first match is taken.
    const auto it = std::find_if(m_sources.begin(), m_sources.end(), [&](const Source& s) {
        return wanted->Id ? s.identity.Id == wanted->Id
                          : std::strncmp(s.identity.ProductName, wanted->ProductName, sizeof(TW_STR32)) == 0;
    });
    if (it == m_sources.end()) return fail(TWCC_NODS);
    // The device's machine-wide lock: the button poller lets go of the device while a source has it.
    auto hold = std::make_unique<kf::sane::NamedDeviceHold>(it->saneName);
    // No waiting: if the lock is held elsewhere the call is refused at once. The hold stays in a
    // local until the device has opened, so a throw from the opening gives it up again.
    if (!hold->acquire(std::chrono::milliseconds(0))) return fail(TWCC_MAXCONNECTIONS);
    m_device = kf::sane::SaneDevice::open(m_library, it->saneName, std::chrono::milliseconds(2000));
    m_caps = m_device->capabilities();
    m_hold = std::move(hold);
    // The full identity also goes back to the caller, who may have asked by name only and needs
    // the Id as destination for the calls that follow.
    m_open = *it;
    *wanted = it->identity;
    // Choices, file name and counters start anew, so nothing set for the source opened before
    // carries over.
    m_choices = SourceChoices{};
    m_fileName.clear();
    m_frameRunning = false;
    m_failedStart.reset();
    m_pages = m_sheets = m_sheetFrames = 0;
    m_state = SourceOpen;
    return TWRC_SUCCESS;
}

void Manager::closeSource()
{
    // The device goes before the hold, so that nobody else can take the lock while the device is
    // still open here.
    m_device.reset();
    m_hold.reset();
    m_open.reset();
    m_state = ManagerOpen;
}

TW_UINT16 Manager::capability(TW_UINT16 msg, TW_CAPABILITY* cap)
{
    if (!cap) return fail(TWCC_BADVALUE);
    const bool set = msg == MSG_SET;
    if (!set && msg != MSG_GET && msg != MSG_GETCURRENT && msg != MSG_GETDEFAULT) return fail(TWCC_CAPBADOPERATION);
    if (set && m_state != SourceOpen) return fail(TWCC_SEQERROR);
    // Stays empty for the reading messages. Each case below checks and stores the value if there
    // is one and then works out the current value, so a refused value changes nothing.
    std::optional<TW_UINT32> value;
    if (set) {
        if (cap->ConType != TWON_ONEVALUE || !cap->hContainer) return fail(TWCC_BADVALUE);
        const auto* one = static_cast<const TW_ONEVALUE*>(GlobalLock(cap->hContainer));
        // The size is checked as well as the lock, since a block smaller than the structure would
        // be read past its end.
        if (!one || GlobalSize(cap->hContainer) < sizeof(TW_ONEVALUE)) {
            GlobalUnlock(cap->hContainer);
            return fail(TWCC_BADVALUE);
        }
        value = one->Item;
        GlobalUnlock(cap->hContainer);
    }
    TW_UINT16 itemType = TWTY_UINT16;
    TW_UINT32 current = 0;
    const bool defaults = msg == MSG_GETDEFAULT;
    switch (cap->Cap) {
    case ICAP_XFERMECH:
        // File transfers only: the pages go on as BMP files.
        if (value && *value != TWSX_FILE) return fail(TWCC_BADVALUE);
        current = TWSX_FILE;
        break;
    case ICAP_PIXELTYPE:
        if (value && *value != TWPT_BW && *value != TWPT_GRAY && *value != TWPT_RGB) return fail(TWCC_BADVALUE);
        if (value) m_choices.pixelType = static_cast<TW_UINT16>(*value);
        current = defaults ? TWPT_RGB : m_choices.pixelType;
        break;
    case ICAP_BITDEPTH:
        // The depth is not a choice of its own but follows the pixel type: 1 for black and white,
        // otherwise 8. An application that wants 8 has to leave TWPT_BW first, or the value is
        // refused.
        if (value && *value != (m_choices.pixelType == TWPT_BW ? 1u : 8u)) return fail(TWCC_BADVALUE);
        current = m_choices.pixelType == TWPT_BW ? 1 : 8;
        break;
    case ICAP_XRESOLUTION:
    case ICAP_YRESOLUTION: {
        itemType = TWTY_FIX32;
        if (value) {
            // The low 16 bits hold the signed whole part and the high 16 the fraction. 0x8000012C
            // is 300.5 and is taken as 300; 0xFFFF is -1 and is refused below. Both axes share one
            // resolution, so setting either changes the other too.
            const int dpi = static_cast<TW_INT16>(*value & 0xffff);
            // A device that lists no resolutions accepts any positive one.
            if (dpi <= 0 || (!m_caps.resolutions.empty() &&
                             std::find(m_caps.resolutions.begin(), m_caps.resolutions.end(), dpi) == m_caps.resolutions.end()))
                return fail(TWCC_BADVALUE);
            m_choices.resolution = dpi;
        }
        current = static_cast<TW_UINT32>(defaults ? 300 : m_choices.resolution) & 0xffff;  // whole part, no fraction
        break;
    }
    case CAP_FEEDERENABLED:
        itemType = TWTY_BOOL;
        // Only switching on needs the hardware; switching off is accepted from a source without a
        // feeder too.
        if (value && *value && !m_caps.hasFeeder) return fail(TWCC_BADVALUE);
        if (value) m_choices.feeder = *value != 0;
        current = !defaults && m_choices.feeder;
        break;
    case CAP_DUPLEX:
        if (set) return fail(TWCC_CAPBADOPERATION);
        current = m_caps.hasDuplex ? TWDX_1PASSDUPLEX : TWDX_NONE;
        break;
    case CAP_DUPLEXENABLED:
        itemType = TWTY_BOOL;
        if (value && *value && !m_caps.hasDuplex) return fail(TWCC_BADVALUE);
        // The feeder choice is left as it is: startFrame and pendingTransfers treat duplex as
        // feeding by itself.
        if (value) m_choices.duplex = *value != 0;
        current = !defaults && m_choices.duplex;
        break;
    default: return fail(TWCC_CAPUNSUPPORTED);
    }
    // The container of a set request stays the caller's and is not replaced. A reading request
    // gets a new one below, which the application frees, as TWAIN lays down.
    if (set) return TWRC_SUCCESS;
    cap->ConType = TWON_ONEVALUE;
    cap->hContainer = GlobalAlloc(GHND, sizeof(TW_ONEVALUE));
    if (!cap->hContainer) return fail(TWCC_LOWMEMORY);
    auto* one = static_cast<TW_ONEVALUE*>(GlobalLock(cap->hContainer));
    *one = TW_ONEVALUE{itemType, current};
    GlobalUnlock(cap->hContainer);
    return TWRC_SUCCESS;
}

TW_UINT16 Manager::userInterface(TW_UINT16 msg, TW_USERINTERFACE* ui)
{
    if (!ui) return fail(TWCC_BADVALUE);
    if (msg == MSG_ENABLEDS) {
        if (m_state != SourceOpen) return fail(TWCC_SEQERROR);
        auto* window = reinterpret_cast<HWND>(ui->hParent);
        // Gives 0 for a handle that is not a window, which is refused together with a null parent.
        // The thread found must be the one whose message loop passes its messages to the event
        // call, or the scan message is never seen.
        const DWORD owner = window ? GetWindowThreadProcessId(window, nullptr) : 0;
        if (!owner) return fail(TWCC_BADVALUE);
        m_owner = owner;
        ui->ModalUI = FALSE;
        m_state = SourceEnabled;
        if (!ui->ShowUI) {
            // Without an interface the source scans at once with the choices set through capabilities.
            PostThreadMessage(m_owner, kSourceUiScan, 0, 0);
        } else if (m_uiFactory) {
            m_ui = m_uiFactory();
            if (m_ui) {
                // The offer comes before the showing, so the interface knows what the device can
                // do when it appears. It gets m_choices by reference and may change them.
                m_ui->offer(SourceOffer{m_caps.resolutions, m_caps.hasFlatbed, m_caps.hasFeeder, m_caps.hasDuplex,
                                        m_caps.bedWidth, m_caps.bedHeight});
                m_ui->show(m_open->identity.ProductName, m_owner, m_choices);
            }
        }
        return TWRC_SUCCESS;
    }
    if (msg == MSG_DISABLEDS) {
        // In the middle of a scan this is refused; the application first ends or resets the
        // pending transfers.
        if (m_state != SourceEnabled) return fail(TWCC_SEQERROR);
        if (m_ui) m_ui->hide();
        m_ui.reset();
        m_state = SourceOpen;
        return TWRC_SUCCESS;
    }
    return fail(TWCC_BADPROTOCOL);
}

// Configures the device from the choices for each frame, not just the first. Capabilities and
// layout can be set only in SourceOpen, so the frames of one run share the same settings.
LONG Manager::startFrame()
{
    const bool feeder = m_choices.feeder || m_choices.duplex;
    kf::sane::ScanRequest request;
    request.mode = m_choices.pixelType == TWPT_BW ? kf::sane::ScanMode::LineArt
                 : m_choices.pixelType == TWPT_GRAY ? kf::sane::ScanMode::Grey : kf::sane::ScanMode::Colour;
    request.xResolution = request.yResolution = m_choices.resolution;
    // Rounds down: 8268 thousandths at 300 dpi are 2480.4, so 2480 pixels.
    const auto pixels = [&](int thou) { return static_cast<int>(thou * static_cast<long>(m_choices.resolution) / 1000); };
    const Area area = currentArea();
    request.left = pixels(area.left);
    request.top = pixels(area.top);
    // The size is the distance between the rounded edges, not the rounded size, so the far edge
    // does not depend on the near one. At 300 dpi, 3 to 1001 gives pixels 0 to 300, a width of
    // 300; rounding the 998 between them would give 299.
    request.width = pixels(area.right) - request.left;
    request.height = pixels(area.bottom) - request.top;
    request.source = m_choices.duplex ? kf::sane::Source::FeederDuplex : feeder ? kf::sane::Source::Feeder : kf::sane::Source::Flatbed;
    m_device->configure(request);
    const LONG condition = m_device->start();
    m_frameRunning = condition == Condition::Ready;
    // A start that did not succeed is cancelled as well, so the device is not left in a half-begun
    // scan before the next try.
    if (!m_frameRunning) m_device->cancel();
    return condition;
}

// The application passes the messages of its loop through here, and this is where a scan begins.
// TWRC_DSEVENT tells it to leave the message alone; TWMessage tells it what to do next.
TW_UINT16 Manager::processEvent(TW_EVENT* event)
{
    if (!event || !event->pEvent) return fail(TWCC_BADVALUE);
    const auto* msg = static_cast<const MSG*>(event->pEvent);
    event->TWMessage = MSG_NULL;
    // A disabled source takes no message: each one is the application's (its WM_CLOSE among them).
    if (m_state < SourceEnabled) return TWRC_NOTDSEVENT;
    // The messages of the interface are posted to the thread and have no window. The test for a
    // null hwnd keeps out window messages that happen to use the same number.
    if (msg->message == kSourceUiClose && msg->hwnd == nullptr) {
        event->TWMessage = MSG_CLOSEDSREQ;
        return TWRC_DSEVENT;
    }
    if (msg->message != kSourceUiScan || msg->hwnd != nullptr) return TWRC_NOTDSEVENT;
    if (m_state != SourceEnabled) return TWRC_DSEVENT;  // a scan is running already
    // Has to come before startFrame, which reads m_choices: here the interface can still put in
    // what is selected now.
    if (m_ui) m_ui->beforeScan(m_choices);
    const LONG condition = startFrame();
    if (condition == Condition::Ready) {
        // A failed start whose transfer was never fetched may be left from the last run; it would
        // otherwise answer the first page of this one.
        m_failedStart.reset();
        m_transferDone = false;
        m_sheetFrames = 0;
        m_state = TransferReady;
        event->TWMessage = MSG_XFERREADY;
    } else {
        // No paper, a jam or an open cover: the interface stays up; the status tells what happened.
        m_condition = conditionCodeOf(condition);
        if (m_ui) m_ui->scanEnded();
    }
    return TWRC_DSEVENT;
}

TW_UINT16 Manager::pendingTransfers(TW_UINT16 msg, TW_PENDINGXFERS* pending)
{
    if (!pending) return fail(TWCC_BADVALUE);
    if (msg == MSG_GET) {
        if (m_state < SourceOpen) return fail(TWCC_SEQERROR);
        *pending = TW_PENDINGXFERS{static_cast<TW_UINT16>(m_state >= TransferReady ? 0xFFFF : 0), 0};
        return TWRC_SUCCESS;
    }
    if (msg == MSG_RESET) {
        // Drops the waiting page and ends the run. After a transfer, MSG_ENDXFER has to come
        // first.
        if (m_state != TransferReady) return fail(TWCC_SEQERROR);
        if (m_frameRunning) m_device->cancel();
        m_frameRunning = false;
        m_failedStart.reset();
        *pending = TW_PENDINGXFERS{0, 0};
        m_state = SourceEnabled;
        if (m_ui) m_ui->scanEnded();
        return TWRC_SUCCESS;
    }
    if (msg != MSG_ENDXFER) return fail(TWCC_BADPROTOCOL);
    // Also allowed before the transfer, for a page the application does not want. That cancels the
    // waiting frame and ends the run, with a feeder too.
    if (m_state != Transferring && m_state != TransferReady) return fail(TWCC_SEQERROR);
    TW_UINT16 count = 0;
    if (m_state == Transferring && m_transferDone && (m_choices.feeder || m_choices.duplex)) {
        // The feeder starts the next sheet (or the back of this one) now.
        try {
            // Whether there is another sheet shows only by starting it, so the frame is started
            // here and left running for the next file transfer. 0xFFFF means that more pages
            // follow but their number is not known.
            const LONG condition = startFrame();
            if (condition == Condition::Ready) count = 0xFFFF;
            else if (condition != Condition::NoDocuments) {
                // The failure is announced as one more page, since a count of 0 would look like a
                // normal end. After a jam the count is 0xFFFF, the next file transfer fails with
                // TWCC_PAPERJAM, and the MSG_ENDXFER after it answers 0.
                m_failedStart = conditionCodeOf(condition);
                count = 0xFFFF;
            }
        } catch (const kf::core::HResultError& error) {
            kf::core::logWarning(std::string("TWAIN source, next sheet: ") + error.what());
            m_failedStart = conditionCodeOf(error.hresult());
            count = 0xFFFF;
        }
    } else if (m_frameRunning) {
        m_device->cancel();
        m_frameRunning = false;
    }
    *pending = TW_PENDINGXFERS{count, 0};
    m_transferDone = false;
    m_state = count ? TransferReady : SourceEnabled;
    if (!count && m_ui) m_ui->scanEnded();
    return TWRC_SUCCESS;
}

TW_UINT16 Manager::image(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    if (dat == DAT_IMAGEFILEXFER) {
        if (msg != MSG_GET) return fail(TWCC_BADPROTOCOL);
        if (m_state != TransferReady) return fail(TWCC_SEQERROR);
        return fileTransfer();
    }
    if (dat == DAT_IMAGELAYOUT) return imageLayout(msg, static_cast<TW_IMAGELAYOUT*>(data));
    if (dat == DAT_EXTIMAGEINFO) {
        if (msg != MSG_GET) return fail(TWCC_BADPROTOCOL);
        // Only between a transfer and its MSG_ENDXFER do the counters describe the page the
        // application just received.
        if (m_state != Transferring) return fail(TWCC_SEQERROR);
        return extendedInfo(static_cast<TW_EXTIMAGEINFO*>(data));
    }
    // Native and memory transfers are not offered: pages go on as BMP files.
    return fail(TWCC_BADPROTOCOL);
}

TW_UINT16 Manager::fileTransfer()
{
    // No default file in the working folder: the application names the file first.
    if (m_fileName.empty()) return fail(TWCC_SEQERROR);
    if (m_failedStart) {
        const TW_UINT16 code = *m_failedStart;
        m_failedStart.reset();
        // Counts as a transfer although no page came, so that the application's MSG_ENDXFER is
        // accepted as after a good one.
        m_state = Transferring;
        return fail(code);
    }
    // Normally passed over: processEvent started the first frame and pendingTransfers the later
    // ones.
    if (!m_frameRunning) {
        const LONG condition = startFrame();
        if (condition != Condition::Ready) return fail(conditionCodeOf(condition));
    }
    // Counted before the page is read, because writePage hands this number to the interface as the
    // page in progress. A page that fails or is cancelled keeps its number.
    ++m_pages;
    // Without duplex each page opens a new sheet. With duplex, pages 1 and 2 are frames 1 and 2 of
    // sheet 1, and page 3 finds two frames done and opens sheet 2.
    if (m_sheetFrames == 0 || !m_choices.duplex || m_sheetFrames >= 2) {
        ++m_sheets;
        m_sheetFrames = 0;
    }
    ++m_sheetFrames;
    try {
        writePage(m_fileName);
    } catch (const kf::core::HResultError& error) {
        m_frameRunning = false;
        m_device->cancel();
        m_state = Transferring;
        // A cancel is an answer of its own and not a failure, so it is not logged and sets no
        // condition.
        if (error.hresult() == Condition::Cancelled || error.hresult() == E_ABORT) {
            m_transferDone = false;
            return TWRC_CANCEL;
        }
        kf::core::logWarning(std::string("TWAIN source, page: ") + error.what());
        // A write fault concerns the file and not the device; conditionCodeOf has no case for it
        // and would give TWCC_BUMMER.
        return fail(error.hresult() == HRESULT_FROM_WIN32(ERROR_WRITE_FAULT) ? TWCC_FILEWRITEERROR : conditionCodeOf(error.hresult()));
    }
    m_frameRunning = false;
    m_transferDone = true;
    m_state = Transferring;
    return TWRC_XFERDONE;
}

// Answers each entry by itself: an item that is not known gets no value and TWRC_INFONOTSUPPORTED,
// while the call as a whole still succeeds. The caller provides room for NumInfos entries.
TW_UINT16 Manager::extendedInfo(TW_EXTIMAGEINFO* info)
{
    if (!info || info->NumInfos == 0) return fail(TWCC_BADVALUE);
    for (TW_UINT32 i = 0; i < info->NumInfos; ++i) {
        auto& entry = info->Info[i];
        std::optional<TW_UINT32> item;
        switch (entry.InfoID) {
        case TWEI_DOCUMENTNUMBER:
        case TWEI_PAPERCOUNT: item = static_cast<TW_UINT32>(m_sheets); break;
        case TWEI_PAGENUMBER: item = static_cast<TW_UINT32>(m_pages); break;
        case TWEI_PAGESIDE:
            // The second frame of a sheet is its back. Without duplex the side is reported as not
            // supported.
            if (m_choices.duplex) item = m_sheetFrames == 2 ? TWCS_BOTTOM : TWCS_TOP;
            break;
        case TWEI_FRAMENUMBER: item = 1; break;
        case TWEI_PIXELFLAVOR: item = TWPF_CHOCOLATE; break;
        default: break;
        }
        entry.NumItems = item ? 1 : 0;
        entry.ItemType = entry.InfoID == TWEI_PAGESIDE || entry.InfoID == TWEI_PIXELFLAVOR ? TWTY_UINT16 : TWTY_UINT32;
        entry.ReturnCode = item ? TWRC_SUCCESS : TWRC_INFONOTSUPPORTED;
        entry.Item = item ? *item : 0;
    }
    return TWRC_SUCCESS;
}

Manager::Area Manager::currentArea() const
{
    // An area without width or height means that none is set, which is how MSG_RESET clears it.
    if (m_choices.right <= m_choices.left || m_choices.bottom <= m_choices.top) return defaultArea();
    return {m_choices.left, m_choices.top, m_choices.right, m_choices.bottom};
}

TW_UINT16 Manager::imageLayout(TW_UINT16 msg, TW_IMAGELAYOUT* layout)
{
    if (!layout) return fail(TWCC_BADVALUE);
    // Inches as TWAIN's fixed-point numbers, and back, in thousandths of an inch.
    const auto toFix = [](int thou) {
        return TW_FIX32{static_cast<TW_INT16>(thou / 1000), static_cast<TW_UINT16>((thou % 1000) * 65536L / 1000)};
    };
    // Adds half a unit before dividing, because toFix rounds down. 8268 becomes 8 and 17563/65536;
    // the way back gives 268.49, so 8268 again, where plain division would give 267 and lose a
    // thousandth on each round trip.
    const auto toThou = [](const TW_FIX32& fix) { return static_cast<long>(fix.Whole) * 1000 + (fix.Frac * 1000L + 32768) / 65536; };
    if (msg == MSG_SET) {
        if (m_state != SourceOpen) return fail(TWCC_SEQERROR);
        const long left = toThou(layout->Frame.Left), top = toThou(layout->Frame.Top);
        const long right = toThou(layout->Frame.Right), bottom = toThou(layout->Frame.Bottom);
        // An area outside the bed, or one without width or height, is refused and the area stays as it was.
        if (left < 0 || top < 0 || right <= left || bottom <= top || right > m_caps.bedWidth || bottom > m_caps.bedHeight)
            return fail(TWCC_BADVALUE);
        m_choices.left = static_cast<int>(left);
        m_choices.top = static_cast<int>(top);
        m_choices.right = static_cast<int>(right);
        m_choices.bottom = static_cast<int>(bottom);
        return TWRC_SUCCESS;
    }
    if (msg == MSG_RESET) {
        if (m_state != SourceOpen) return fail(TWCC_SEQERROR);
        // With the area cleared, the code below reports the default area back to the caller.
        m_choices.left = m_choices.top = m_choices.right = m_choices.bottom = 0;
    } else if (msg != MSG_GET && msg != MSG_GETDEFAULT) {
        return fail(TWCC_BADPROTOCOL);
    }
    const Area area = msg == MSG_GETDEFAULT ? defaultArea() : currentArea();
    layout->Frame = TW_FRAME{toFix(area.left), toFix(area.top), toFix(area.right), toFix(area.bottom)};
    // The counters tell of pages already taken, so the page to come has the next number.
    layout->DocumentNumber = static_cast<TW_UINT32>(m_sheets + 1);
    layout->PageNumber = static_cast<TW_UINT32>(m_pages + 1);
    layout->FrameNumber = 1;
    return TWRC_SUCCESS;
}

void Manager::writePage(const std::string& path)
{
    const int page = m_pages;
    // Without an interface there is nobody to stop the reading, so it goes on to the end. The
    // entry lock is held meanwhile, so m_ui cannot be taken away by another call.
    detail::writeFrameAsBmp(*m_device, path, m_choices.resolution, [this, page] { return !m_ui || m_ui->keepReading(page); });
}

} // namespace

void setSourceUi(SourceUiFactory factory) { manager().setUi(std::move(factory)); }

// Fits a unit name into the 33 bytes of a product name and keeps its " #" ending. A model of 40
// bytes with " #2" is cut to 30 bytes plus the 3 of the ending. The kept choices are filed under
// this name, so a change to the rule would lose them for long names.
std::string productNameOf(const std::string& unitName)
{
    if (unitName.size() <= kNameBytes) return unitName;
    const auto hash = unitName.rfind(" #");
    // Without an ending, or with one that leaves no room for the model, the name is simply cut.
    if (hash == std::string::npos || unitName.size() - hash >= kNameBytes) return unitName.substr(0, kNameBytes);
    const std::string suffix = unitName.substr(hash);
    std::string model = unitName.substr(0, kNameBytes - suffix.size());
    // Never a cut in the middle of a UTF-8 character.
    while (!model.empty() && (static_cast<unsigned char>(model.back()) & 0xC0) == 0x80) model.pop_back();
    if (!model.empty() && (static_cast<unsigned char>(model.back()) & 0x80)) model.pop_back();
    return model + suffix;
}

DSMENTRYPROC openManager()
{
    try {
        // Only a test that the library can be had; the manager acquires it again for itself when
        // it opens. A null result tells the caller that there is no source manager.
        kf::sane::SaneLibrary::acquire();
    } catch (const kf::core::HResultError& error) {
        kf::core::logWarning(std::string("no TWAIN source manager: ") + error.what());
        return nullptr;
    }
    // A lambda without captures turns into the plain function pointer TWAIN expects, which is why
    // the state is reached through manager().
    return [](pTW_IDENTITY origin, pTW_IDENTITY destination, TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
        return manager().entry(origin, destination, group, dat, msg, data);
    };
}

} // namespace kf::twain
