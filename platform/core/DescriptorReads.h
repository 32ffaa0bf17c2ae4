#pragma once
// Reads through an open file descriptor, shared by the file classes of this layer. Private to the layer.
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace kf::core::detail {

// The size of the open file. Throws HResultError naming file.
std::uint64_t descriptorSize(int fd, const std::filesystem::path& file);
// Reads up to size bytes at offset, going on after short reads and interruptions; fewer only at the end of
// the file. Throws HResultError naming file.
std::size_t readFullyAt(int fd, std::uint64_t offset, void* data, std::size_t size, const std::filesystem::path& file);

} // namespace kf::core::detail
