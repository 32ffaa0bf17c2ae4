#pragma once
// Codes a page as JPEG on a thread of its own while the page's rows are still being filled: the filler
// says how many rows from the top hold their final pixels, and the coder takes them as they come. When
// the last row is final the JPEG is whole soon after, with the bytes encodeJpeg gives for a bitmap of
// the same samples, size, resolution and quality.
//
// The rows are the caller's memory: they must stay where they are, unchanged once marked final, until
// stop() answers true or the coder is destroyed; a caller whose stop() timed out gives the buffer to the
// coder (keepRowsUntilStopped), which lets it go once its thread has ended. Every wait is bounded.
// All methods may be called from any thread.
#include "platform/image/Bitmap.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kf::image {

// What the coded page looks like; the picture's rows are stride bytes apart, top row first.
struct PageJpegLayout {
    int width = 0;
    int height = 0;
    bool isGrey = false;   // rows of width grey levels (a grey-ramp palette); else blue-green-red triplets
    std::size_t stride = 0;
    double dpiX = 0;
    double dpiY = 0;
    int quality = 75;      // as encodeJpeg takes it
    friend bool operator==(const PageJpegLayout&, const PageJpegLayout&) = default;
};

// The layout that encodeJpeg would code bitmap with at quality; nothing for a bitmap whose pixels are not
// the encoder's samples as they are stored (another depth, a palette other than the grey ramp, rows stored
// bottom-up).
std::optional<PageJpegLayout> pageJpegLayoutOf(const Bitmap& bitmap, int quality);

class PageJpegCoder {
public:
    // Starts coding the rows from firstRow. Throws HResultError: E_INVALIDARG for a layout encodeJpeg
    // refuses (no rows, too large, a stride shorter than a row).
    PageJpegCoder(const std::uint8_t* firstRow, const PageJpegLayout& layout);
    // Stops the coder (stop(kStopTimeout)); a coder that does not stop in time is left to end on its own,
    // logged, with whatever rows it was given to keep.
    ~PageJpegCoder();
    PageJpegCoder(const PageJpegCoder&) = delete;
    PageJpegCoder& operator=(const PageJpegCoder&) = delete;

    const PageJpegLayout& layout() const { return m_layout; }
    const std::uint8_t* firstRow() const { return m_firstRow; }

    // Rows from the top that hold their final pixels; counts below an earlier one and past the height are
    // ignored.
    void markRowsFinal(int rows);
    // The rows marked final so far.
    int finalRows() const;
    // Waits at most timeout for the JPEG of the whole page and hands it out once. Nothing when the coder
    // was stopped, failed, was not given every row in time or the JPEG was taken already; why is logged.
    std::optional<std::vector<std::uint8_t>> takeJpeg(std::chrono::milliseconds timeout);
    // Stops coding and waits at most timeout until the thread no longer reads rows; true then. A coder
    // that has finished answers true at once (its JPEG stays to be taken).
    bool stop(std::chrono::milliseconds timeout);
    // The rows' buffer, for a caller whose stop() answered false: freed once the thread has ended.
    void keepRowsUntilStopped(PixelBytes rows);

    // The longest the destructor waits for the thread; a band of rows is coded well within it.
    static constexpr std::chrono::milliseconds kStopTimeout{5000};
    // The longest the coder waits for further rows before it gives the page up.
    static constexpr std::chrono::milliseconds kRowWaitTimeout{120000};

private:
    struct State;
    const std::uint8_t* m_firstRow;
    PageJpegLayout m_layout;
    std::shared_ptr<State> m_state;
};

} // namespace kf::image
