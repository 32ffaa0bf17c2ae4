#pragma once
// The file type (a MIME type such as "image/jpeg") of a file, as the desktop reads it: from the file's
// name and its first bytes, by the shared MIME database.
#include <filesystem>
#include <string>

namespace kf::shell {

// The type of the file at path, guessed from its name and its first 4 KiB; from the name alone when the
// file cannot be read. "application/octet-stream" when nothing tells.
std::string contentTypeOf(const std::filesystem::path& path);

} // namespace kf::shell
