#pragma once
// The fixture of the image layer's tests: each test runs under its own temporary KEYFOLD_ROOT and
// writes its files there.
#include "platform/core/testing/TempRoot.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

class ImageTest : public ::testing::Test {
protected:
    std::filesystem::path file(std::string_view name) const { return m_root.path() / name; }
    // Names of the files in the test's folder, sorted; shows companions left behind.
    std::vector<std::string> folderContents() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_root.path()))
            if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    kf::testing::TempRoot m_root;
};
