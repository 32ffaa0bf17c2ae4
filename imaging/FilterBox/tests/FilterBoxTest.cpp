/*
 * Builds grey images from a rule, decodes BMP files held in memory, and runs work in a forked
 * child. The BMP readers build on each other: pixel lookups go through the row size, which goes
 * through the header fields. All of them end in a bounds-checked byte access, so a truncated file
 * throws instead of yielding stray values.
 */
#include "imaging/FilterBox/tests/FilterBoxTest.h"

#include "platform/core/Files.h"

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace kf::filterbox::testing {

WorkingImage greyImage(int width, int height, const std::function<int(int, int)>& value)
{
    WorkingImage image(static_cast<unsigned>(width), static_cast<unsigned>(height), 1, 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image(static_cast<unsigned>(x), static_cast<unsigned>(y)) = static_cast<unsigned char>(value(x, y));
    return image;
}

std::uint32_t BmpFile::u32(std::size_t offset) const
{
    std::uint32_t value = 0;
    // Little-endian, so the highest byte goes in first: 6B 03 00 00 gives 0x36B, 875.
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes.at(offset + static_cast<std::size_t>(i)));
    return value;
}

std::uint16_t BmpFile::u16(std::size_t offset) const
{
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes.at(offset)) | static_cast<std::uint8_t>(bytes.at(offset + 1)) << 8);
}

std::size_t BmpFile::rowSize() const
{
    // Rows are padded to whole 4-byte units: 875 pixels take 876 bytes at 8 bits and 112 at 1 bit.
    return (static_cast<std::size_t>(width()) * static_cast<std::size_t>(bitsPerPixel()) + 31) / 32 * 4;
}

std::uint8_t BmpFile::rowByte(std::size_t byte, int rowFromTop) const
{
    // Rows are stored bottom-up, so the top row is the last one in the file.
    const auto row = static_cast<std::size_t>(height() - 1 - rowFromTop);
    return static_cast<std::uint8_t>(bytes.at(u32(10) + row * rowSize() + byte));
}

int BmpFile::grey(int x, int y) const
{
    // The leftmost pixel is the highest bit: x = 10 tests mask 0x20 of byte 1.
    if (bitsPerPixel() == 1) return (rowByte(static_cast<std::size_t>(x / 8), y) & (0x80 >> (x % 8))) ? 255 : 0;
    return rowByte(static_cast<std::size_t>(x), y);
}

BmpFile readBmpFile(const std::filesystem::path& file) { return BmpFile{kf::core::readFile(file)}; }

PageInfo outputInfo(DWORD format, int width, int height, int dpi)
{
    PageInfo info;
    info.XDpi = info.YDpi = dpi;
    info.OutputFormat = format;
    info.OutputWidth = width;
    info.OutputHeight = height;
    return info;
}

std::vector<std::string> folderEntries(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory iteration has no specified order.
    std::sort(names.begin(), names.end());
    return names;
}

HRESULT inChild(bool asNobody, const std::function<HRESULT()>& work)
{
    int channel[2];
    if (::pipe(channel) != 0) return E_UNEXPECTED;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        HRESULT hr = E_UNEXPECTED;
        const passwd* nobody = asNobody ? ::getpwnam("nobody") : nullptr;
        // The group must change first; after setuid the process may no longer change it.
        if (!asNobody || (nobody && ::setgid(nobody->pw_gid) == 0 && ::setuid(nobody->pw_uid) == 0)) hr = work();
        [[maybe_unused]] const auto written = ::write(channel[1], &hr, sizeof hr);
        ::_exit(0);
    }
    ::close(channel[1]);
    HRESULT hr = E_UNEXPECTED;
    // With the parent's write end closed, a child that dies silently gives end of file here, not a
    // hang.
    if (pid < 0 || ::read(channel[0], &hr, sizeof hr) != sizeof hr) hr = E_UNEXPECTED;
    ::close(channel[0]);
    int status = -1;
    if (pid > 0) ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) hr = E_UNEXPECTED;  // the child must end normally
    return hr;
}

} // namespace kf::filterbox::testing
