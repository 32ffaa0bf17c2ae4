#pragma once
// Pixel memory that the pages of one filter reuse. A job's pages are all of one size; memory the process
// already holds is written at the speed of memory, while memory fresh from the system costs a page fault
// for every 4 KiB it holds (on a virtual machine many times the cost of writing it). A page's working image
// and its turned copy live in a store, and the crops cut them where they lie.
#include "imaging/FilterBox/WorkingImage.h"

#include <cstddef>
#include <memory>

namespace kf::filterbox {

class PixelStore {
public:
    // A working image of width x height pixels of channels channels whose samples (undefined) live in the
    // store, in a buffer that keep does not use (any buffer when keep is null), so that keep stays as it
    // is. The buffer grows when needed and is kept for the next page. The image shares the store's memory,
    // as copies of it do; it is valid until its buffer is handed out again or the store is destroyed.
    // Throws std::bad_alloc.
    WorkingImage take(int width, int height, int channels, const WorkingImage* keep = nullptr);

private:
    struct Buffer {
        std::unique_ptr<unsigned char[]> bytes;
        std::size_t size = 0;
    };
    Buffer m_buffers[2];
};

// Crops image to columns x0 to x1 and rows y0 to y1, both included (in either order), in every channel.
// An image that lives in a store is cut where it lies; any other image, and a region reaching past the
// image, is cut into a new image (the image library's crop, which reads 0 beyond the image). Throws the
// image library's errors.
void cropImage(WorkingImage& image, int x0, int y0, int x1, int y1);

} // namespace kf::filterbox
