/*
 * Keeps an output under a temporary name until it is written, then moves it to its final one. The
 * constructor creates the file beside the source, the caller writes to path(), and publish tries
 * names until a move succeeds. Until then the destructor deletes the file, so an exception midway
 * discards the partial output.
 */
#include "outside/conversion/OutputFiles.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"

#include <string>

namespace kf::conversion {

namespace {

// How many numbered variants of a name are tried before giving up.
constexpr int kMaxNameVariants = 999;

} // namespace

std::filesystem::path withExtension(const std::filesystem::path& file, std::string_view extension)
{
    std::filesystem::path result = file;
    result.replace_extension(std::string(extension));
    return result;
}

WorkFile::WorkFile(const std::filesystem::path& source, std::string_view extension)
    : m_path(kf::core::createUniqueFile(".kfconvert-", extension,
                                        source.has_parent_path() ? source.parent_path() : "."))
{
    // An output is read by whoever may read its source, not only by its owner.
    std::error_code error;
    // If the status cannot be read, the second call is skipped; either failure ends in the warning
    // below and the output is still made.
    const auto permissions = std::filesystem::status(source, error).permissions();
    if (!error) std::filesystem::permissions(m_path, permissions, error);
    if (error) kf::core::logWarning("output " + m_path.string() + " keeps owner-only permissions: " + error.message());
}

WorkFile::~WorkFile()
{
    if (!m_published) kf::core::deleteFile(m_path);
}

std::filesystem::path WorkFile::publish(const std::filesystem::path& wanted)
{
    // "dir/scan.jpg" splits into "dir/scan" and ".jpg", so the second try is "dir/scan_2.jpg".
    const std::string stem = (wanted.parent_path() / wanted.stem()).string();
    const std::string extension = wanted.extension().string();
    for (int variant = 1; variant <= kMaxNameVariants; ++variant) {
        const std::filesystem::path name =
            variant == 1 ? wanted : std::filesystem::path(stem + "_" + std::to_string(variant) + extension);
        // The move itself tests whether the name is free, leaving no gap between a check and the
        // rename.
        const DWORD error = kf::core::moveFile(m_path, name, false);
        if (error == ERROR_SUCCESS) {
            m_published = true;
            return name;
        }
        if (error != ERROR_FILE_EXISTS) kf::core::throwWin32(error, "name the output " + name.string());
    }
    kf::core::throwWin32(ERROR_FILE_EXISTS, "no free name for " + wanted.string());
}

} // namespace kf::conversion
