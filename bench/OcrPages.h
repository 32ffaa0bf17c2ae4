#pragma once
// The pages of the OCR benchmarks: grey PNG pages of generated text in a folder, and "list.txt" beside it
// naming them one per line, as the tesseract program takes a batch.
#include "outside/ocrsdk/testing/OcrSdkTesting.h"
#include "platform/core/Files.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace kf::bench {

inline std::vector<std::filesystem::path> writeOcrPages(const std::filesystem::path& root, unsigned count)
{
    using namespace kf::ocrsdk::testing;
    const std::filesystem::path pages = root / "pages";
    std::filesystem::create_directories(pages);
    std::vector<std::filesystem::path> files;
    std::string list;
    for (unsigned seed = 1; seed <= count; ++seed) {
        char name[32];
        std::snprintf(name, sizeof name, "page%02u.png", seed);
        files.push_back(pages / name);
        writePageFile(files.back(), PageFormat::Png, kf::devicekit::ColourMode::Grey, {seed});
        list += files.back().string() + "\n";
    }
    kf::core::writeFileAtomically(root / "list.txt", list);
    return files;
}

} // namespace kf::bench
