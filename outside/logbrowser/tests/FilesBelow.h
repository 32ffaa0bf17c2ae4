#pragma once
// The bytes of every file below a folder, to show that browsing the logs changes none of them.
#include "platform/core/Files.h"

#include <filesystem>
#include <map>
#include <string>

inline std::map<std::filesystem::path, std::string> filesBelow(const std::filesystem::path& folder)
{
    std::map<std::filesystem::path, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files[entry.path()] = kf::core::readFile(entry.path());
    return files;
}
