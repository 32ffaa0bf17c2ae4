/*
 * Lends pixel memory from two reusable buffers and crops images, moving the samples within their
 * own memory when the image is a shared one. Such a crop leaves the data at the start of its
 * buffer, so take still recognises a cropped image by its address and hands out the other buffer.
 */
#include "imaging/FilterBox/PixelStore.h"

#include "imaging/FilterBox/CImgLibrary.h"

#include <algorithm>
#include <cstring>

namespace kf::filterbox {

WorkingImage PixelStore::take(int width, int height, int channels, const WorkingImage* keep)
{
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * static_cast<std::size_t>(channels);
    Buffer* buffer = &m_buffers[0];
    if (keep && keep->data() == m_buffers[0].bytes.get()) buffer = &m_buffers[1];
    if (buffer->size < size) {
        // The old buffer goes first, so that the two are never held at once.
        buffer->bytes.reset();
        // The size drops to 0 before the allocation: if new throws, the buffer is empty and says
        // so, and a later take allocates again.
        buffer->size = 0;
        buffer->bytes.reset(new unsigned char[size]);
        buffer->size = size;
    }
    return WorkingImage(buffer->bytes.get(), static_cast<unsigned>(width), static_cast<unsigned>(height), 1, static_cast<unsigned>(channels), true);
}

void cropImage(WorkingImage& image, int x0, int y0, int x1, int y1)
{
    const int left = std::min(x0, x1), right = std::max(x0, x1), top = std::min(y0, y1), bottom = std::max(y0, y1);
    const bool isInside = left >= 0 && top >= 0 && right < image.width() && bottom < image.height();
    if (!image.is_shared() || !isInside) {
        WorkingImage cut = image.get_crop(left, top, 0, 0, right, bottom, 0, image.spectrum() - 1);
        image.swap(cut);
        return;
    }
    // Every row moves to a place no later than where it was, in order: nothing is overwritten before it moved.
    const auto width = static_cast<std::size_t>(image.width()), height = static_cast<std::size_t>(image.height());
    const auto newWidth = static_cast<std::size_t>(right - left + 1), newHeight = static_cast<std::size_t>(bottom - top + 1);
    // Rows and channels are packed together without gaps. Cutting a 4 x 4 image of two channels to
    // columns and rows 1 to 2 moves the start of channel 1 from 16 + 4 + 1 = 21 to 4. A row's old
    // and new place may overlap, hence memmove.
    unsigned char* data = image.data();
    for (std::size_t channel = 0; channel < static_cast<std::size_t>(image.spectrum()); ++channel)
        for (std::size_t y = 0; y < newHeight; ++y)
            std::memmove(data + (channel * newHeight + y) * newWidth,
                         data + channel * width * height + (static_cast<std::size_t>(top) + y) * width + static_cast<std::size_t>(left), newWidth);
    // Describes the same memory with the smaller size; the image stays shared.
    image.assign(data, static_cast<unsigned>(newWidth), static_cast<unsigned>(newHeight), 1, static_cast<unsigned>(image.spectrum()), true);
}

} // namespace kf::filterbox
