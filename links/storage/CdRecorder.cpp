/*
 * Describes the CD recorder as a storage destination by its address and staging folder; without a
 * recorder, or when the staging folder cannot be had, there is none, and only the latter is
 * logged.
 */
#include "links/storage/FolderCopy.h"

#include "platform/core/Log.h"
#include "platform/shell/CdBurner.h"

namespace kf::links::storage {

std::optional<CdRecorder> findCdRecorder()
{
    const std::optional<std::string> address = kf::shell::recorderAddress();
    if (!address) return std::nullopt;
    try {
        return CdRecorder{*address, kf::shell::cdStagingFolder().string()};
    } catch (const std::exception& e) {
        kf::core::logWarning(std::string("Storage: no CD staging folder, no CD destination: ") + e.what());
        return std::nullopt;
    }
}

} // namespace kf::links::storage
