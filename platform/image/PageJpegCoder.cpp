/*
 * Encodes a page on a worker thread while another thread still fills its rows. markRowsFinal
 * raises a count in State; the encoder's row callback sleeps until that count passes the rows
 * already handed over, then gives out pointers into the caller's memory without copying. When the
 * encoder returns or throws, the thread publishes the JPEG or the reason for its lack and sets
 * ended, which takeJpeg and stop wait for. One condition variable serves both directions, so each
 * waiter tests its own condition.
 */
#include "platform/image/PageJpegCoder.h"

#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/image/CodecSupport.h"
#include "platform/image/Jpeg.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

namespace kf::image {
namespace {

// Rows handed to the encoder at a time: a stop is seen within one such band.
constexpr int kBandRows = 16;

// Ends the coding when the coder is stopped; never leaves the coder.
struct CodingStopped {};

} // namespace

// Owned jointly by the coder and its thread, so a thread left behind by the destructor still has a
// valid lock to take and a place for its result.
struct PageJpegCoder::State {
    std::mutex lock;
    std::condition_variable changed;
    int finalRows = 0;
    bool stopping = false;
    bool ended = false;        // the thread reads no more rows
    bool taken = false;
    std::string failure;       // why there is no JPEG; empty once it is whole
    std::vector<std::uint8_t> jpeg;
    PixelBytes keptRows;       // a buffer the thread may still read, freed when it ends
    std::thread thread;
};

std::optional<PageJpegLayout> pageJpegLayoutOf(const Bitmap& bitmap, int quality)
{
    if (bitmap.isEmpty() || bitmap.rowOrder() != RowOrder::TopDown) return std::nullopt;
    const bool grey = detail::isGreyscale(bitmap);
    // An 8-bit ramp index is itself the grey level, so such rows go to the encoder as stored; a
    // 1-bit or 32-bit bitmap gets no layout.
    const bool direct = grey ? bitmap.bitsPerPixel() == 8 && bitmap.hasGreyRampPalette() : bitmap.bitsPerPixel() == 24;
    if (!direct) return std::nullopt;
    return PageJpegLayout{bitmap.width(), bitmap.height(), grey, bitmap.stride(), bitmap.dpiX(), bitmap.dpiY(), std::clamp(quality, 1, 100)};
}

PageJpegCoder::PageJpegCoder(const std::uint8_t* firstRow, const PageJpegLayout& layout)
    : m_firstRow(firstRow), m_layout(layout), m_state(std::make_shared<State>())
{
    // pageJpegLayoutOf clamps the same way, so the two layouts can compare equal even when the
    // quality asked for was 0 or 120.
    m_layout.quality = std::clamp(layout.quality, 1, 100);
    // A negative width would turn into a huge size_t, hence the max; 2480 colour pixels need a
    // stride of at least 7440.
    const std::size_t rowBytes = static_cast<std::size_t>(std::max(layout.width, 0)) * (layout.isGrey ? 1 : 3);
    if (!firstRow || layout.width < 1 || layout.height < 1 || layout.width > 65500 || layout.height > 65500 || layout.stride < rowBytes)
        throw kf::core::HResultError(E_INVALIDARG, "a page layout the JPEG coder cannot take");

    // Captures copies and the shared state but not this, as the thread may outlive the coder.
    m_state->thread = std::thread([state = m_state, first = m_firstRow, l = m_layout] {
        std::vector<const std::uint8_t*> band;
        band.reserve(kBandRows);
        int given = 0;
        JpegRows rows;
        rows.width = l.width;
        rows.height = l.height;
        rows.isGrey = l.isGrey;
        rows.dpiX = l.dpiX;
        rows.dpiY = l.dpiY;
        rows.next = [&]() -> std::span<const std::uint8_t* const> {
            int end = 0;
            {
                std::unique_lock lock(state->lock);
                // The time limit starts anew with each band, so a slow page goes on as long as
                // rows keep coming.
                const bool moved = state->changed.wait_for(lock, kRowWaitTimeout, [&] { return state->stopping || state->finalRows > given; });
                if (state->stopping) throw CodingStopped{};
                if (!moved)
                    throw kf::core::HResultError(HRESULT_FROM_WIN32(ERROR_TIMEOUT),
                                                 "the page gave no rows past " + std::to_string(given) + " of " + std::to_string(l.height) +
                                                     " within " + std::to_string(kRowWaitTimeout.count()) + " ms");
                // With 40 rows final and 16 given, this call hands out rows 16 to 31 and the next
                // one rows 32 to 39.
                end = std::min(state->finalRows, given + kBandRows);
            }
            band.clear();
            for (int y = given; y < end; ++y) band.push_back(first + static_cast<std::size_t>(y) * l.stride);
            given = end;
            return band;
        };
        std::vector<std::uint8_t> jpeg;
        std::string failure;
        try {
            jpeg.reserve(l.stride * static_cast<std::size_t>(l.height) / 8);
            encodeJpegRows(rows, l.quality, [&](std::span<const std::uint8_t> part) { jpeg.insert(jpeg.end(), part.begin(), part.end()); });
        } catch (const CodingStopped&) {
            failure = "the coder was stopped";
        } catch (const std::exception& e) {
            failure = e.what();
        }
        PixelBytes kept;
        {
            std::lock_guard lock(state->lock);
            state->jpeg = std::move(jpeg);
            state->failure = std::move(failure);
            state->ended = true;
            kept = std::move(state->keptRows);
        }
        state->changed.notify_all();
        // kept lets go here: no row is read any more.
    });
}

PageJpegCoder::~PageJpegCoder()
{
    if (stop(kStopTimeout)) {
        m_state->thread.join();
        return;
    }
    kf::core::logError("the page's JPEG coder did not stop within " + std::to_string(kStopTimeout.count()) + " ms; it is left to end on its own");
    // Destroying a std::thread that is still joinable would terminate the process.
    m_state->thread.detach();
}

void PageJpegCoder::markRowsFinal(int rows)
{
    {
        std::lock_guard lock(m_state->lock);
        const int count = std::min(rows, m_layout.height);
        if (count <= m_state->finalRows) return;
        m_state->finalRows = count;
    }
    m_state->changed.notify_all();
}

int PageJpegCoder::finalRows() const
{
    std::lock_guard lock(m_state->lock);
    return m_state->finalRows;
}

std::optional<std::vector<std::uint8_t>> PageJpegCoder::takeJpeg(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_state->lock);
    // A timeout leaves the coding running, so a later call can still get the JPEG.
    if (!m_state->changed.wait_for(lock, timeout, [&] { return m_state->ended; })) {
        kf::core::logWarning("the page's JPEG was not coded within " + std::to_string(timeout.count()) + " ms (" +
                             std::to_string(m_state->finalRows) + " of " + std::to_string(m_layout.height) + " rows final)");
        return std::nullopt;
    }
    if (!m_state->failure.empty()) {
        kf::core::logWarning("the page's JPEG was not coded while it was scanned: " + m_state->failure);
        return std::nullopt;
    }
    if (m_state->taken) return std::nullopt;
    m_state->taken = true;
    return std::move(m_state->jpeg);
}

bool PageJpegCoder::stop(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_state->lock);
    if (!m_state->ended) {
        m_state->stopping = true;
        m_state->changed.notify_all();
    }
    // The thread sees the flag only when the encoder next asks for rows; a timeout of 0 merely
    // makes the request and answers at once.
    return m_state->changed.wait_for(lock, timeout, [&] { return m_state->ended; });
}

void PageJpegCoder::keepRowsUntilStopped(PixelBytes rows)
{
    std::unique_lock lock(m_state->lock);
    // Tested under the lock in which the thread sets ended and collects keptRows, so the buffer is
    // freed either here or by the thread.
    if (m_state->ended) {
        lock.unlock();
        return; // rows lets go here
    }
    m_state->keptRows = std::move(rows);
}

} // namespace kf::image
