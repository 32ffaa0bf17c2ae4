#pragma once
// The arithmetic of the progress dialog: where its thumbnails, button and window go for a scan record and
// a work area, how large a page image is drawn while it grows, and the texts of its title bar. Pure
// functions, so the dialog's layout can be checked without a window.
#include "interfaces/ScanInfo.h"
#include "platform/core/Types.h"
#include "platform/ui/Geometry.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kf::scan {

// Where everything of the dialog goes for one scan.
struct ProgressArrangement {
    kf::ui::Rect scanRect;           // the record's window: its width made even
    LONG pixelStep = 0;              // scan pixels per thumbnail pixel; 0: no thumbnails are drawn
    LONG thumbWidth = 0, thumbHeight = 0;
    bool sideBySide = false;         // a duplex job: the back thumbnail stands right of the front one
    bool resized = false;            // false: the dialog keeps its template size and place
    kf::ui::Size dialogSize;         // client size in pixels
    kf::ui::Rect front, back, cancel;// control rectangles in the dialog's client area
    kf::ui::Point position;          // the dialog's top left on the screen
};

// Lays the dialog out for the record. frontTopLeft is the front thumbnail's place from the template and
// cancelSize the button's size, both in pixels. Without a work area, or for a record without a width,
// height or horizontal resolution, nothing is resized and no thumbnails are drawn (pixelStep 0).
ProgressArrangement ArrangeProgress(const _KFSCANINFO& record, const std::optional<kf::ui::Rect>& workArea,
                                    kf::ui::Point frontTopLeft, kf::ui::Size cancelSize);

// The size a page image of width × height pixels is drawn at while it grows towards expectedLines.
// Empty for an empty image or an arrangement without thumbnails.
kf::ui::Size PageThumbnailSize(std::uint32_t width, std::uint32_t height, std::uint32_t expectedLines,
                               const ProgressArrangement& arrangement);

// "<name> <page text> <n>", or "<name> <page text> <n>-<n + 1>" for a duplex sheet. The parts are joined,
// never used as a format, so a scanner's name cannot change the title's shape.
std::string PageTitle(const std::string& name, const std::string& pageText, DWORD number, bool duplex);
// "<name> <scanning text> - <done × 100 / total>%".
std::string ActivityTitle(const std::string& name, const std::string& scanningText, LONG total, LONG done);

} // namespace kf::scan
