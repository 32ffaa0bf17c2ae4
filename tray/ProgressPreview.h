#pragma once
// The scan preview's arithmetic: the layout of the progress dialog from a scan's record and the work area,
// and the reduction of image lines to one line of a pane (a Factor x Factor box average). Pure functions.
#include "interfaces/ScanInfo.h"
#include "platform/core/Types.h"
#include "platform/ui/Geometry.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kf::tray {

// What a block of image lines is, as the reducer reads it.
struct PreviewFormat {
    LONG widthPixels = 0;
    LONG widthBytes = 0;
    LONG dataType = 0;   // KFSCANMODE_BITONAL, _GREY or _COLOR
    LONG factor = 0;
    LONG paneWidth = 0;
};

// The bytes one image line needs in the format, or 0 for a data type that is not drawn.
LONG LineBytes(LONG widthPixels, LONG dataType);

// Reduces lines (1 to factor) image lines, widthBytes apart from data, to paneWidth pane pixels
// (0x00RRGGBB). Each pane pixel is the average of the image pixels of its box that exist: bitonal bits
// from the most significant, 1 white and 0 black; grey one byte; colour red, green, blue. Answers the
// number of black bitonal pixels read.
std::uint64_t ReducePaneLine(const std::uint8_t* data, LONG lines, const PreviewFormat& format, std::uint32_t* out);

struct PreviewLayout {
    LONG factor = 1;
    LONG paneWidth = 0;
    LONG paneLines = 0;
    bool duplex = false;
    kf::ui::Size dialog;       // pixels
    kf::ui::Point position;    // screen
};

// The layout of a preview, or nothing with the reason in *refusal: a window without area, a width in
// pixels, resolution or line length below 1, a data type that is not drawn, lines shorter than their
// pixels need, no work area, or a pane that would have no width.
std::optional<PreviewLayout> LayoutPreview(const _KFSCANINFO& info, const std::optional<kf::ui::Rect>& workArea,
                                           std::string* refusal);

} // namespace kf::tray
