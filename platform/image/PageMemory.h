#pragma once
// Scanned pages held in memory under the name of their page file, for a process that scans and codes its
// pages itself: the scan thread fills a page, holds it here under its file's name, and whatever reads
// that name in this process (readImage, a page's conversion) gets the held pixels instead of the file.
// Pixel buffers of pages let go are kept for the next page, so a job of any length reuses a few buffers
// rather than faulting in fresh memory for every page. A page whose buffer lives in a held-page file
// (takePageBuffer(file, bytes)) outlasts the process once it is held: see HeldPageFiles.h.
//
// A page may come with the coder that coded its JPEG while it was scanned (PageJpegCoder.h): the coded
// bytes then stand for the page's JPEG at that coder's quality until the page is replaced or let go.
//
// Every function may be called from any thread.
#include "platform/image/Bitmap.h"
#include "platform/image/PageJpegCoder.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kf::image {

// How long a page's conversion waits for the JPEG coded while the page was scanned before it codes the page.
constexpr std::chrono::milliseconds kCodedJpegWait{10000};

// A buffer for a new page: one a page let go of, or an empty one.
PixelBytes takePageBuffer();
// A buffer with room for at least bytes for a page to be held under file's name: one a page let go of, or
// new memory. Its pixels live in a held-page file of file's folder, so that the page, once held there,
// outlasts this process; where no such file can be made, in memory as usual (logged). Throws std::bad_alloc.
PixelBytes takePageBuffer(const std::filesystem::path& file, std::size_t bytes);
// Grows a buffer from takePageBuffer(file, ...) to room for at least bytes, keeping its bytes, in a
// held-page file of file's folder like it. Throws std::bad_alloc.
void reservePageBuffer(PixelBytes& buffer, const std::filesystem::path& file, std::size_t bytes);
// Keeps buffer for a later takePageBuffer(); beyond kKeptPageBuffers it is freed.
void returnPageBuffer(PixelBytes buffer);
constexpr std::size_t kKeptPageBuffers = 3;
// Asks the system to back the buffer's reserved memory with large pages where whole ones fit; to be called
// after the buffer was reserved or grown. Only advice: where large pages are off, nothing changes.
void preferLargePages(const PixelBytes& buffer);

// Holds page under file's name, replacing a page held there before. Its pixels return to the kept
// buffers once the page is dropped and its last reader lets go. Pixels in a held-page file of file's
// folder mark the file as holding the whole page (the mark goes when the page is dropped or replaced).
void holdPage(const std::filesystem::path& file, Bitmap page);
// The same with the coder that codes the page's rows where they lie: every row is final now. A coder
// whose rows or layout are not the page's is stopped and its JPEG never handed out. The page's pixels go
// back to the kept buffers only once the coder has stopped reading them.
void holdPage(const std::filesystem::path& file, Bitmap page, std::unique_ptr<PageJpegCoder> coder);
// The JPEG coded while the page held under file's name was scanned, when it was coded at quality (as
// encodeJpeg takes it): waits at most timeout for the coder to finish, and hands the bytes out once.
// Nothing when no such JPEG is there or it is not whole in time (then logged): the caller codes the page.
std::optional<std::vector<std::uint8_t>> takeCodedJpeg(const std::filesystem::path& file, int quality,
                                                       std::chrono::milliseconds timeout = kCodedJpegWait);
// The page held under file's name; null when none is.
std::shared_ptr<const Bitmap> heldPage(const std::filesystem::path& file);
// Lets go of the page held under file's name; false when none was.
bool dropPage(const std::filesystem::path& file);
// When no reader but this store holds the page held under file's name, takes its pixel buffer for the page
// that replaces it, which the caller then holds under the same name (holdPage). Until then heldPage()
// finds nothing there, while the name still counts as held (heldPageCount, waitForPageRoom; dropPage ends
// that). Otherwise (a reader holds the page, or none is held) answers an empty buffer and changes nothing.
PixelBytes takeHeldPixels(const std::filesystem::path& file);
// The number of pages held, pages being replaced included.
std::size_t heldPageCount();
// Waits until fewer than limit pages are held, at most timeout; true when there is room then.
bool waitForPageRoom(std::size_t limit, std::chrono::milliseconds timeout);

} // namespace kf::image
