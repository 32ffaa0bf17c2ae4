#pragma once
// A picture handed across interfaces (a device's picture, a link's icon): an image and its size.
#include "platform/com/Unknown.h"
#include "platform/core/Types.h"

#include <cstdint>
#include <vector>

using OLE_XSIZE_HIMETRIC = LONG; // hundredths of a millimetre
using OLE_YSIZE_HIMETRIC = LONG;
// A 32-bit handle of a window or an icon.
using OLE_HANDLE = std::uint32_t;

constexpr std::int16_t PICTYPE_NONE = 0;
constexpr std::int16_t PICTYPE_BITMAP = 1;
constexpr std::int16_t PICTYPE_ICON = 3;

// The pixels of a picture: width x height values 0xAARRGGBB, rows top to bottom; alpha 0 is transparent
// (an icon's mask).
struct PictureBits {
    LONG width = 0;
    LONG height = 0;
    std::vector<std::uint32_t> pixels;
};

struct IPicture : IUnknown {
    static constexpr IID iid = makeGuid("7BF80980-BF32-101A-8BBB-00AA00300CAB");
    // The picture's handle: never 0, owned by the picture and valid in this process while the picture
    // lives (the caller must not destroy it); kf::com::pictureFromHandle finds the image it names.
    virtual HRESULT get_Handle(OLE_HANDLE* handle) = 0;
    // PICTYPE_BITMAP or PICTYPE_ICON.
    virtual HRESULT get_Type(std::int16_t* type) = 0;
    virtual HRESULT get_Width(OLE_XSIZE_HIMETRIC* width) = 0;
    virtual HRESULT get_Height(OLE_YSIZE_HIMETRIC* height) = 0;
    // A copy of the image.
    virtual HRESULT GetBits(PictureBits* bits) = 0;
};
constexpr IID IID_IPicture = IPicture::iid;
