#include "platform/image/HeldPageFiles.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kf::image {
namespace {

constexpr std::string_view kFilePrefix = ".held.";
// Set in the header's first bytes once the page is whole, wiped when it is let go.
constexpr char kWholeMark[8] = {'K', 'F', 'H', 'E', 'L', 'D', '1', '\0'};
constexpr std::size_t kLongestName = 255;
constexpr std::size_t kLargestPalette = 256;

// The start of a held-page file, in this machine's byte order: the file is only ever read back on the
// machine that wrote it. The page's file name and its palette follow it; the pixels start at pixelOffset,
// a multiple of the memory page size.
struct Header {
    char mark[8];
    std::uint64_t pixelOffset;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t bitsPerPixel;
    std::uint32_t bottomUp;
    std::uint64_t stride;
    double dpiX;
    double dpiY;
    std::uint64_t serial;          // a later mark has a higher one
    std::uint32_t paletteEntries;
    std::uint32_t nameLength;
};
static_assert(sizeof(Header) == 72);
constexpr std::size_t kNameAt = sizeof(Header);
constexpr std::size_t kPaletteAt = kNameAt + kLongestName + 1;
constexpr std::size_t kHeaderBytes = kPaletteAt + kLargestPalette * sizeof(PaletteEntry);

// A held-page file mapped as pixel memory.
struct Mapping {
    void* base = nullptr;          // the whole file, header first
    std::size_t mappedBytes = 0;
    int fd = -1;
    fs::path file;
};

struct Mappings {
    std::mutex lock;
    std::unordered_map<const void*, Mapping> byPixels;   // by the first pixel byte
};

Mappings& mappings()
{
    static Mappings* const instance = new Mappings;   // never destroyed: pixel memory may be freed during exit
    return *instance;
}
// The number of mappings alive: freeing other memory asks the table only while there is one.
std::atomic<std::size_t> g_mappingCount{0};
std::atomic<std::uint64_t> g_serial{0};
std::atomic<std::uint64_t> g_fileNumber{0};

thread_local const fs::path* t_heldFolder = nullptr;

std::size_t headerRoom()
{
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const auto page = static_cast<std::size_t>(pageSize > 0 ? pageSize : 4096);
    return (kHeaderBytes + page - 1) / page * page;
}

// Creates a held-page file of folder with room for the header and bytes of pixels and maps it; nothing
// (logged) where it cannot be made.
void* mapNewHeldFile(const fs::path& folder, std::size_t bytes)
{
    const std::size_t offset = headerRoom();
    if (bytes > Bitmap::kMaxBytes + offset) return nullptr;
    const std::size_t total = offset + bytes;
    fs::path file;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        file = folder / (std::string(kFilePrefix) + std::to_string(::getpid()) + "." + std::to_string(g_fileNumber.fetch_add(1)));
        // Claimed with O_EXCL, which never follows a link at the name; only this user may read the pixels.
        fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        kf::core::logWarning("no held-page file can be made in " + folder.string() + " (" + std::strerror(errno) +
                             "): the page's pixels do not outlast the process");
        return nullptr;
    }
    // The file's blocks are taken now: a full folder refuses here rather than faulting a write later.
    const int allocated = ::posix_fallocate(fd, 0, static_cast<off_t>(total));
    void* base = allocated == 0 ? ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (base == MAP_FAILED) {
        const int error = allocated != 0 ? allocated : errno;
        ::unlink(file.c_str());
        ::close(fd);
        kf::core::logWarning("the held-page file " + file.string() + " cannot hold " + std::to_string(bytes) + " bytes (" +
                             std::strerror(error) + "): the page's pixels do not outlast the process");
        return nullptr;
    }
    void* pixels = static_cast<char*>(base) + offset;
    Mappings& m = mappings();
    std::lock_guard lock(m.lock);
    m.byPixels.emplace(pixels, Mapping{base, total, fd, std::move(file)});
    g_mappingCount.fetch_add(1, std::memory_order_release);
    return pixels;
}

// The descriptor and file behind pixel memory starting at data.
std::optional<std::pair<int, fs::path>> mappedFile(const void* data)
{
    if (!data || g_mappingCount.load(std::memory_order_acquire) == 0) return std::nullopt;
    Mappings& m = mappings();
    std::lock_guard lock(m.lock);
    const auto found = m.byPixels.find(data);
    if (found == m.byPixels.end()) return std::nullopt;
    return std::make_pair(found->second.fd, found->second.file);
}

bool writeAt(int fd, const void* bytes, std::size_t size, off_t offset)
{
    return ::pwrite(fd, bytes, size, offset) == static_cast<ssize_t>(size);
}

// The header of a held-page file and the name it was held under; nothing when the file holds no whole page.
struct ReadHeader {
    Header header;
    std::string name;
};
std::optional<ReadHeader> readWholeHeader(const kf::core::OwnedInputFile& in)
{
    ReadHeader read{};
    if (in.readAt(0, &read.header, sizeof read.header) != sizeof read.header) return std::nullopt;
    if (std::memcmp(read.header.mark, kWholeMark, sizeof kWholeMark) != 0 || read.header.nameLength == 0 ||
        read.header.nameLength > kLongestName)
        return std::nullopt;
    read.name.resize(read.header.nameLength);
    if (in.readAt(kNameAt, read.name.data(), read.name.size()) != read.name.size()) return std::nullopt;
    if (read.name.find_first_of(std::string_view("/\0", 2)) != std::string::npos || read.name == "." || read.name == "..")
        return std::nullopt;
    return read;
}

[[noreturn]] void notWhole(const fs::path& file, const std::string& why)
{
    throw kf::core::HResultError(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "the held-page file " + file.string() + " " + why);
}

} // namespace

void* allocatePixelMemory(std::size_t bytes)
{
    if (t_heldFolder)
        if (void* mapped = mapNewHeldFile(*t_heldFolder, bytes)) return mapped;
    if (void* memory = std::calloc(bytes, 1)) return memory;
    throw std::bad_alloc();
}

void releasePixelMemory(void* memory) noexcept
{
    if (!memory) return;
    if (g_mappingCount.load(std::memory_order_acquire) != 0) {
        Mapping mapping;
        {
            Mappings& m = mappings();
            std::lock_guard lock(m.lock);
            const auto found = m.byPixels.find(memory);
            if (found != m.byPixels.end()) {
                mapping = std::move(found->second);
                m.byPixels.erase(found);
                g_mappingCount.fetch_sub(1, std::memory_order_release);
            }
        }
        if (mapping.base) {
            ::munmap(mapping.base, mapping.mappedBytes);
            // The name goes only while it still names this file: the folder may have been emptied already.
            struct stat held {}, named {};
            if (::fstat(mapping.fd, &held) == 0 && ::lstat(mapping.file.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                held.st_ino == named.st_ino)
                ::unlink(mapping.file.c_str());
            ::close(mapping.fd);
            return;
        }
    }
    std::free(memory);
}

HeldPageFolderScope::HeldPageFolderScope(const fs::path& folder) : m_folder(folder)
{
    t_heldFolder = &m_folder;
}

HeldPageFolderScope::~HeldPageFolderScope()
{
    t_heldFolder = nullptr;
}

fs::path heldPageFolderOf(const void* data)
{
    const auto mapped = mappedFile(data);
    return mapped ? mapped->second.parent_path() : fs::path();
}

void markPageWhole(const fs::path& file, const Bitmap& page)
{
    const auto mapped = mappedFile(page.bytes().data());
    if (!mapped || mapped->second.parent_path() != file.parent_path()) return;
    const std::string name = file.filename().string();
    if (name.empty() || name.size() > kLongestName) return;
    std::string bytes(kHeaderBytes, '\0');
    Header header{};
    header.pixelOffset = headerRoom();
    header.width = static_cast<std::uint32_t>(page.width());
    header.height = static_cast<std::uint32_t>(page.height());
    header.bitsPerPixel = static_cast<std::uint32_t>(page.bitsPerPixel());
    header.bottomUp = page.rowOrder() == RowOrder::BottomUp ? 1 : 0;
    header.stride = page.stride();
    header.dpiX = page.dpiX();
    header.dpiY = page.dpiY();
    header.serial = g_serial.fetch_add(1) + 1;
    header.paletteEntries = static_cast<std::uint32_t>(std::min(page.palette().size(), kLargestPalette));
    header.nameLength = static_cast<std::uint32_t>(name.size());
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + kNameAt, name.data(), name.size());
    if (header.paletteEntries > 0)
        std::memcpy(bytes.data() + kPaletteAt, page.palette().data(), header.paletteEntries * sizeof(PaletteEntry));
    // The mark goes in last, by a write of its own: a process that dies between the two leaves no mark.
    const int fd = mapped->first;
    if (!writeAt(fd, bytes.data(), bytes.size(), 0) || !writeAt(fd, kWholeMark, sizeof kWholeMark, 0))
        kf::core::logWarning("the held-page file " + mapped->second.string() + " cannot be marked whole (" + std::strerror(errno) +
                             "): the page " + file.string() + " does not outlast the process");
}

void markPageLetGo(const void* data)
{
    const auto mapped = mappedFile(data);
    if (!mapped) return;
    const char wiped[sizeof kWholeMark] = {};
    if (!writeAt(mapped->first, wiped, sizeof wiped, 0))
        kf::core::logWarning("the mark of the held-page file " + mapped->second.string() + " cannot be wiped (" + std::strerror(errno) + ")");
}

std::map<std::string, fs::path> findHeldPages(const fs::path& folder)
{
    std::map<std::string, std::pair<std::uint64_t, fs::path>> newest;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (!entry.path().filename().string().starts_with(kFilePrefix)) continue;
        try {
            const kf::core::OwnedInputFile in(entry.path());
            const auto read = readWholeHeader(in);
            if (!read) continue;
            auto& [serial, file] = newest[read->name];
            if (file.empty() || read->header.serial > serial) {
                serial = read->header.serial;
                file = entry.path();
            }
        } catch (const kf::core::HResultError& e) {
            kf::core::logWarning(std::string("a held-page file is passed over: ") + e.what());
        }
    }
    std::map<std::string, fs::path> found;
    for (auto& [name, held] : newest) found.emplace(name, std::move(held.second));
    return found;
}

Bitmap readHeldPage(const fs::path& heldFile)
{
    const kf::core::OwnedInputFile in(heldFile);
    const auto read = readWholeHeader(in);
    if (!read) notWhole(heldFile, "holds no whole page");
    const Header& h = read->header;
    const bool depthKnown = h.bitsPerPixel == 1 || h.bitsPerPixel == 4 || h.bitsPerPixel == 8 || h.bitsPerPixel == 24 ||
                            h.bitsPerPixel == 32;
    if (!depthKnown || h.width == 0 || h.height == 0 || h.width > (1u << 20) || h.height > (1u << 20) || h.bottomUp > 1)
        notWhole(heldFile, "describes no page it could hold");
    const auto width = static_cast<int>(h.width);
    const auto height = static_cast<int>(h.height);
    const auto bits = static_cast<int>(h.bitsPerPixel);
    if (h.stride != Bitmap::strideFor(width, bits) || h.stride > Bitmap::kMaxBytes / h.height)
        notWhole(heldFile, "has rows of a length its page cannot have");
    if (h.pixelOffset < kHeaderBytes || h.pixelOffset > (std::uint64_t{1} << 20)) notWhole(heldFile, "places its pixels outside its header");
    const std::uint64_t pixelBytes = h.stride * h.height;
    if (in.size() < h.pixelOffset + pixelBytes) notWhole(heldFile, "is shorter than its page");
    if (h.paletteEntries > (bits <= 8 ? (1u << bits) : 0u)) notWhole(heldFile, "has a palette its depth cannot have");
    if (!std::isfinite(h.dpiX) || !std::isfinite(h.dpiY) || h.dpiX < 0 || h.dpiY < 0) notWhole(heldFile, "has no resolution");

    Bitmap page(width, height, bits, h.bottomUp ? RowOrder::BottomUp : RowOrder::TopDown);
    if (in.readAt(h.pixelOffset, page.bytes().data(), page.bytes().size()) != page.bytes().size()) notWhole(heldFile, "cannot be read whole");
    if (h.paletteEntries > 0) {
        Palette palette(h.paletteEntries);
        const std::size_t size = palette.size() * sizeof(PaletteEntry);
        if (in.readAt(kPaletteAt, palette.data(), size) != size) notWhole(heldFile, "cannot be read whole");
        page.setPalette(std::move(palette));
    }
    page.setResolution(h.dpiX, h.dpiY);
    return page;
}

} // namespace kf::image
