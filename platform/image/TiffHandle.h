#pragma once
// A libtiff handle over a file descriptor or bytes in memory, internal to the image layer. libtiff's
// errors and warnings for the handle are collected here (never printed): an error becomes the text of
// the exception that the failing step throws, a warning goes to the debug log.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <tiffio.h>
#include <vector>

namespace kf::image::detail {

class TiffHandle {
public:
    // Opens a file for reading. Throws HResultError: the file system's error, or ERROR_INVALID_DATA when
    // it is not a TIFF file.
    static std::unique_ptr<TiffHandle> openFile(const std::filesystem::path& file);
    // Opens over a descriptor that the caller keeps open; mode is libtiff's ("w", "a").
    static std::unique_ptr<TiffHandle> openDescriptor(int fd, std::string name, const char* mode);
    // Opens over bytes in memory that outlive the handle; mode "r" or "w".
    static std::unique_ptr<TiffHandle> openMemory(std::vector<std::uint8_t>& bytes, std::string name,
                                                  const char* mode);
    ~TiffHandle();
    TiffHandle(const TiffHandle&) = delete;
    TiffHandle& operator=(const TiffHandle&) = delete;

    TIFF* get() const { return m_tiff; }
    const std::string& name() const { return m_name; }

    // The size of the file or bytes behind the handle.
    std::uint64_t sourceSize();
    // Whether libtiff reported an error that no step has thrown yet.
    bool hasError() const { return !m_error.empty(); }
    // How many warnings libtiff reported for the handle so far (a decoder's warning means that it filled in
    // for data it could not read).
    int warningCount() const { return m_warnings; }
    // Damaged input: ERROR_INVALID_DATA with libtiff's error text.
    [[noreturn]] void failRead(std::string_view step);
    // A failed write: the system's error when a write call failed, else E_FAIL, with libtiff's text.
    [[noreturn]] void failWrite(std::string_view step);
    // Closes the handle, writing what libtiff still holds. Throws like failWrite.
    void close();

    // What libtiff's read, write and seek callbacks work on: a descriptor or bytes in memory.
    struct Channel {
        int fd = -1;
        bool ownsFd = false;
        std::vector<std::uint8_t>* memory = nullptr;
        std::uint64_t position = 0;   // in memory
        int writeErrno = 0;           // errno of the first failed write
    };
    Channel& channel() { return m_channel; }
    // Keeps libtiff's first error text for the exception of the failing step.
    void recordError(std::string_view text);
    void recordWarning() { ++m_warnings; }

private:
    TiffHandle() = default;
    static std::unique_ptr<TiffHandle> open(std::unique_ptr<TiffHandle> handle, const char* mode);
    std::string takeError();

    Channel m_channel;
    TIFF* m_tiff = nullptr;
    std::string m_name;
    std::string m_error;
    int m_warnings = 0;
};

} // namespace kf::image::detail
