#pragma once
// An existing file opened for reading and writing in place, for formats that grow at their end and are
// chained to the new part afterwards (a multi-page TIFF). The caller orders its writes so that truncate()
// undoes a failed append: the file then holds its earlier bytes again.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace kf::core {

class UpdateFile {
public:
    explicit UpdateFile(const std::filesystem::path& file); // throws HResultError; never creates the file
    ~UpdateFile();
    UpdateFile(const UpdateFile&) = delete;
    UpdateFile& operator=(const UpdateFile&) = delete;

    std::uint64_t size() const;
    // Reads up to size bytes at offset; fewer only at the end of the file. Throws HResultError.
    std::size_t readAt(std::uint64_t offset, void* data, std::size_t size) const;
    // Writes all bytes at offset. Throws HResultError (past a file-size limit: the error of EFBIG).
    void writeAt(std::uint64_t offset, std::string_view bytes);
    // Puts what was written on the disk. Throws HResultError.
    void flush();
    // Cuts the file to size bytes. Throws HResultError.
    void truncate(std::uint64_t size);

private:
    std::filesystem::path m_path;
    int m_fd = -1;
};

} // namespace kf::core
