/*
 * Derives page limits, the usability of stored configurations and the scan side from a scanner's
 * reported data, and looks the scanner up among the TWAIN sources. The limits and the TWAIN answer
 * are the inputs by which isUnusableNow judges a configuration. Only findTwainSource talks to the
 * TWAIN manager, and it closes the manager again after each successful open.
 */
#include "config/ScannerSetup.h"

#include "platform/core/Text.h"
#include "platform/twain/SourceManager.h"

#include <algorithm>
#include <cstring>

namespace kf::config {

PageLimits readPageLimits(std::string_view scanner, const _KFSCANINFO& info, std::optional<LONG> minimumPageLength,
                          const PageLimits& previous, const MaxPageLength& maxPageLength)
{
    PageLimits limits;
    limits.scanner = std::string(scanner);
    if (info.Sheetfed > 0 || info.ADF > 0) {
        limits.width = info.ADFBedWidth;
        limits.height = info.ADFBedHeight;
        // A flatbed beside the feeder may take pages the feeder does not (wider or longer ones).
        if (info.Flatbed > 0) {
            limits.flatbedWidth = info.BedWidth;
            limits.flatbedHeight = info.BedHeight;
        }
    } else if (info.Flatbed > 0) {
        limits.width = info.BedWidth;
        limits.height = info.BedHeight;
    } else if (previous.scanner == scanner) {
        // No transport reported: this scanner's earlier limits stay; another scanner's never apply.
        limits.width = previous.width;
        limits.height = previous.height;
        limits.flatbedWidth = previous.flatbedWidth;
        limits.flatbedHeight = previous.flatbedHeight;
    }
    const LONG deviceLength = minimumPageLength ? *minimumPageLength * 10 : 0;
    // The transport's height is the default handed to the machine limit. It is held at 0 or above
    // first, since a negative LONG would become a huge unsigned length.
    const auto machineLength = static_cast<LONG>(maxPageLength(scanner, static_cast<unsigned>(std::max<LONG>(limits.height, 0))));
    // The larger length wins: a machine length of 14000 and a device answer of 1700, taken as
    // 17000, give 17000. Only this height is raised; flatbedHeight stays as read.
    limits.height = std::max(machineLength, deviceLength);
    return limits;
}

bool isUnusableNow(const _KFCONFIG& config, std::string_view scanner, const PageLimits& limits, TwainAnswer twain)
{
    if (limits.knownFor(scanner) && !limits.takes(config.PageWidth, config.PageHeight)) return true;
    // Only a definite No rules out a TWAIN configuration; Unknown, as when the manager cannot be
    // opened, does not.
    return twain == TwainAnswer::No && config.DataType == KFCNFGMODE_TWAIN;
}

ScannerSide scannerSide(const _KFSCANINFO& info, DWORD eventFlags)
{
    ScannerSide side;
    side.flags = eventFlags;
    // The hardware type decides only when the event names neither side, so a side already chosen
    // is kept.
    if (!(eventFlags & (KFCNFGFLAG_USEADF | KFCNFGFLAG_USEFB))) {
        if (info.ScanHardware == KFSCANHRDW_FLATBED) side.flags |= KFCNFGFLAG_USEFB;
        else if (info.ScanHardware == KFSCANHRDW_ADF) side.flags |= KFCNFGFLAG_USEADF;
    }
    // With both an ADF and a flatbed, both boxes are checked and disabled, whatever side the flags
    // name.
    if (info.ADF > 0 && info.Flatbed > 0) {
        side.feeder = {false, true};
        side.flatbed = {false, true};
        return side;
    }
    // A side that is absent is off, a side that is the only one is checked and fixed, and
    // otherwise the flags decide. With Sheetfed 1, ADF 0, Flatbed 1 and USEFB set, both boxes are
    // enabled and only the flatbed's is checked.
    if (info.Sheetfed <= 0 && info.ADF <= 0) side.feeder = {false, false};
    else if (info.Flatbed == 0) side.feeder = {false, true};
    else side.feeder = {true, (side.flags & KFCNFGFLAG_USEADF) != 0};
    if (info.Flatbed <= 0) side.flatbed = {false, false};
    else if (info.Sheetfed == 0 && info.ADF == 0) side.flatbed = {false, true};
    else side.flatbed = {true, (side.flags & KFCNFGFLAG_USEFB) != 0};
    return side;
}

namespace {

void copyText(TW_STR32& field, std::string_view text)
{
    // The field is taken by reference so that sizeof gives the array's size; one byte is kept for
    // the terminator.
    const std::size_t size = std::min(text.size(), sizeof field - 1);
    std::memcpy(field, text.data(), size);
    field[size] = '\0';
}

// The configuration pages as a TWAIN application.
TW_IDENTITY applicationIdentity()
{
    TW_IDENTITY app{};
    app.Version.MajorNum = 4;
    app.Version.MinorNum = 0;
    app.Version.Language = 13;  // TWLG_USA
    app.Version.Country = 1;    // TWCY_USA
    copyText(app.Version.Info, "Configure");
    app.ProtocolMajor = 2;
    app.ProtocolMinor = 1;
    app.SupportedGroups = DG_CONTROL | DG_IMAGE;
    copyText(app.Manufacturer, "Trevalon");
    copyText(app.ProductFamily, "Configure");
    copyText(app.ProductName, "Keyfold");
    return app;
}

} // namespace

TwainAnswer findTwainSource(std::string_view scanner, void* parent)
{
    const DSMENTRYPROC dsm = kf::twain::openManager();
    if (!dsm) return TwainAnswer::Unknown;
    TW_IDENTITY app = applicationIdentity();
    // The manager fills in the Id of app when it opens, so the same structure must go into each
    // later call.
    if (dsm(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, parent) != TWRC_SUCCESS) return TwainAnswer::Unknown;
    // The manager cuts long unit names to its product name field; the scanner's name is cut alike.
    const std::string wanted = kf::twain::productNameOf(std::string(scanner));
    TwainAnswer answer = TwainAnswer::No;
    TW_IDENTITY source{};
    for (TW_UINT16 rc = dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &source); rc == TWRC_SUCCESS;
         rc = dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &source)) {
        if (kf::core::equalsNoCase(source.ProductName, wanted)) {
            answer = TwainAnswer::Yes;
            // Leaves the loop instead of returning, so that the manager is still closed below.
            break;
        }
    }
    dsm(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, parent);
    return answer;
}

} // namespace kf::config
