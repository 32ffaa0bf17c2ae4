#pragma once
// The IPicture of our components: a picture over PictureBits. Link components answer their icons with it,
// and the broker keeps them for the life of its object.
#include "platform/com/ComPtr.h"
#include "platform/com/Picture.h"

namespace kf::com {

// A new picture (PICTYPE_ICON or PICTYPE_BITMAP) holding bits. Its size in HIMETRIC assumes 96 dots per
// inch. Throws HResultError when type is neither kind or the bits do not hold width x height pixels.
ComPtr<IPicture> createPicture(PictureBits bits, std::int16_t type = PICTYPE_ICON);

// A new picture (with a handle of its own) showing the image of the picture of this process whose handle
// is handle; null for 0, for a handle no picture gave and once that picture has gone. Any thread.
ComPtr<IPicture> pictureFromHandle(OLE_HANDLE handle);

} // namespace kf::com
