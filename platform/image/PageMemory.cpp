#include "platform/image/PageMemory.h"

#include "platform/core/Log.h"
#include "platform/image/HeldPageFiles.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/mman.h>

namespace kf::image {
namespace {

struct Store {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<const Bitmap>> pages;
    std::set<std::string> refilling;  // pages whose buffer was taken for the page that replaces them
    // The coders whose JPEG stands for the held page of their name, until it is taken or the page goes.
    std::map<std::string, std::shared_ptr<PageJpegCoder>> coders;
    std::vector<PixelBytes> buffers;
    std::condition_variable released; // a page was let go
};

Store& store()
{
    static Store* const instance = new Store; // never destroyed: a page may be let go during exit
    return *instance;
}

} // namespace

PixelBytes takePageBuffer()
{
    Store& s = store();
    std::lock_guard lock(s.lock);
    if (s.buffers.empty()) return {};
    // The largest kept buffer: a page needs no more memory faulted in than the biggest page before it,
    // whatever smaller pictures (a page reduced for its document) were held and let go in between.
    const auto largest = std::max_element(s.buffers.begin(), s.buffers.end(),
                                          [](const PixelBytes& a, const PixelBytes& b) { return a.capacity() < b.capacity(); });
    PixelBytes buffer = std::move(*largest);
    s.buffers.erase(largest);
    return buffer;
}

PixelBytes takePageBuffer(const std::filesystem::path& file, std::size_t bytes)
{
    PixelBytes buffer = takePageBuffer();
    reservePageBuffer(buffer, file, bytes);
    return buffer;
}

void reservePageBuffer(PixelBytes& buffer, const std::filesystem::path& file, std::size_t bytes)
{
    const std::filesystem::path folder = file.parent_path();
    const bool inFolder = heldPageFolderOf(buffer.data()) == folder;
    if (inFolder && buffer.capacity() >= bytes) return;
    if (inFolder) {
        const HeldPageFolderScope scope(folder);
        buffer.reserve(bytes);
        return;
    }
    // Memory outside the folder's files (a buffer of another job's folder, or plain memory): its bytes
    // move into a file of this folder, and it is freed.
    PixelBytes moved;
    {
        const HeldPageFolderScope scope(folder);
        moved.reserve(std::max(bytes, buffer.size()));
    }
    moved.insert(moved.end(), buffer.begin(), buffer.end());
    buffer = std::move(moved);
}

void returnPageBuffer(PixelBytes buffer)
{
    if (buffer.capacity() == 0) return;
    buffer.clear();
    Store& s = store();
    std::lock_guard lock(s.lock);
    if (s.buffers.size() < kKeptPageBuffers) {
        s.buffers.push_back(std::move(buffer));
        return;
    }
    // A full store keeps the larger buffers.
    const auto smallest = std::min_element(s.buffers.begin(), s.buffers.end(),
                                           [](const PixelBytes& a, const PixelBytes& b) { return a.capacity() < b.capacity(); });
    if (smallest->capacity() < buffer.capacity()) std::swap(*smallest, buffer);
}

void holdPage(const std::filesystem::path& file, Bitmap page)
{
    holdPage(file, std::move(page), nullptr);
}

void holdPage(const std::filesystem::path& file, Bitmap page, std::unique_ptr<PageJpegCoder> coder)
{
    std::shared_ptr<PageJpegCoder> pageCoder(std::move(coder));
    bool codesThisPage = false;
    if (pageCoder) {
        codesThisPage = pageCoder->firstRow() == page.bytes().data() && pageJpegLayoutOf(page, pageCoder->layout().quality) == pageCoder->layout();
        if (codesThisPage) {
            pageCoder->markRowsFinal(page.height());
        } else {
            kf::core::logWarning("the JPEG coded while " + file.string() + " was scanned is not of the page held; it is dropped");
            pageCoder->stop(std::chrono::milliseconds(0));
        }
    }
    // Whole now: a held-page file behind its pixels says so from here on.
    markPageWhole(file, page);
    // The last reader's release hands the pixels back for the next page, once no coder reads them.
    std::shared_ptr<const Bitmap> held(new Bitmap(std::move(page)), [pageCoder](const Bitmap* bitmap) {
        markPageLetGo(bitmap->bytes().data());
        PixelBytes pixels = const_cast<Bitmap*>(bitmap)->takePixels();
        if (pageCoder && !pageCoder->stop(PageJpegCoder::kStopTimeout)) pageCoder->keepRowsUntilStopped(std::move(pixels));
        else returnPageBuffer(std::move(pixels));
        delete bitmap;
    });
    std::shared_ptr<const Bitmap> replaced;
    std::shared_ptr<PageJpegCoder> replacedCoder;
    {
        Store& s = store();
        std::lock_guard lock(s.lock);
        replaced = std::exchange(s.pages[file.string()], std::move(held));
        s.refilling.erase(file.string());
        const auto known = s.coders.find(file.string());
        if (known != s.coders.end()) {
            replacedCoder = std::move(known->second);
            s.coders.erase(known);
        }
        if (codesThisPage) s.coders[file.string()] = pageCoder;
    }
    // The page replaced is no longer the one held under the name, whoever still reads it.
    if (replaced) markPageLetGo(replaced->bytes().data());
    // replaced lets go here, outside the lock: its last release takes the lock to keep its buffer.
}

std::optional<std::vector<std::uint8_t>> takeCodedJpeg(const std::filesystem::path& file, int quality, std::chrono::milliseconds timeout)
{
    std::shared_ptr<PageJpegCoder> coder;
    {
        Store& s = store();
        std::lock_guard lock(s.lock);
        const auto found = s.coders.find(file.string());
        if (found == s.coders.end()) return std::nullopt;
        if (found->second->layout().quality != std::clamp(quality, 1, 100)) {
            kf::core::logInfo("the JPEG coded while " + file.string() + " was scanned has quality " +
                              std::to_string(found->second->layout().quality) + ", not " + std::to_string(quality) + "; the page is coded again");
            return std::nullopt;
        }
        // Handed out once: a second conversion of the page codes it from its pixels.
        coder = std::move(found->second);
        s.coders.erase(found);
    }
    return coder->takeJpeg(timeout);
}

std::shared_ptr<const Bitmap> heldPage(const std::filesystem::path& file)
{
    Store& s = store();
    std::lock_guard lock(s.lock);
    const auto found = s.pages.find(file.string());
    return found == s.pages.end() ? nullptr : found->second;
}

bool dropPage(const std::filesystem::path& file)
{
    std::shared_ptr<const Bitmap> dropped;
    {
        Store& s = store();
        std::lock_guard lock(s.lock);
        s.coders.erase(file.string());
        const auto found = s.pages.find(file.string());
        if (found == s.pages.end()) return s.refilling.erase(file.string()) != 0;
        dropped = std::move(found->second);
        s.pages.erase(found);
    }
    markPageLetGo(dropped->bytes().data());
    // Let go outside the lock (the last release takes it to keep the buffer), and before the waiters are
    // woken: the page they scan next then finds the buffer kept rather than faulting in a fresh one.
    dropped.reset();
    store().released.notify_all();
    return true;
}

PixelBytes takeHeldPixels(const std::filesystem::path& file)
{
    // A coder still reading the page's rows is stopped first, outside the lock: the page is about to be
    // replaced, so its JPEG is of no use any more.
    std::shared_ptr<PageJpegCoder> coder;
    {
        Store& s = store();
        std::lock_guard lock(s.lock);
        const auto found = s.coders.find(file.string());
        if (found != s.coders.end()) coder = found->second;
    }
    if (coder && !coder->stop(PageJpegCoder::kStopTimeout)) return {};
    std::shared_ptr<const Bitmap> taken;
    {
        Store& s = store();
        std::lock_guard lock(s.lock);
        const auto found = s.pages.find(file.string());
        // Only the store holds the page, and only under its lock could another reader take it.
        if (found == s.pages.end() || found->second.use_count() != 1) return {};
        // A page held again meanwhile may have a coder that was not stopped here.
        const auto known = s.coders.find(file.string());
        if (known != s.coders.end() && known->second != coder) return {};
        if (known != s.coders.end()) s.coders.erase(known);
        taken = std::move(found->second);
        s.pages.erase(found);
        // Still counted as held: the page's replacement takes its place; the scan gets no room meanwhile.
        s.refilling.insert(file.string());
    }
    // The page was made as a mutable bitmap (holdPage); with its last holder here, its pixels are free to
    // go. Its release then has no buffer left to keep. The pixels are rewritten from here on: whatever
    // held-page file holds them no longer holds a whole page.
    markPageLetGo(taken->bytes().data());
    PixelBytes pixels = const_cast<Bitmap*>(taken.get())->takePixels();
    taken.reset();
    return pixels;
}

bool waitForPageRoom(std::size_t limit, std::chrono::milliseconds timeout)
{
    Store& s = store();
    std::unique_lock lock(s.lock);
    return s.released.wait_for(lock, timeout, [&] { return s.pages.size() + s.refilling.size() < limit; });
}

std::size_t heldPageCount()
{
    Store& s = store();
    std::lock_guard lock(s.lock);
    return s.pages.size() + s.refilling.size();
}

// A fresh page buffer in a new scan process is otherwise faulted in 4 KB at a time, and on a virtual machine
// every first touch of such a page is dear: an A4 colour page (26 MB, 6,300 pages) cost 150 to 500 ms in the
// device's reads and the colour swap, against 5 to 20 ms with large pages.
void preferLargePages(const PixelBytes& buffer)
{
    constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t from = (start + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t to = (start + buffer.capacity()) & ~(kLargePage - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

} // namespace kf::image
