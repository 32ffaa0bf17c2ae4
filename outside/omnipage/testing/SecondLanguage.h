#pragma once
// A second installed recognition language for tests of the options dialog: a recognition data folder that
// holds English's data under its own name and under German's, named by TESSDATA_PREFIX for this process and
// every program it starts afterwards. German then recognises as English does; what matters is that the
// engine takes it.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace kf::omnipage::testing {

inline void installGermanAsEnglish(const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    fs::path english;
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && fs::exists(fs::path(prefix) / "eng.traineddata"))
        english = fs::path(prefix) / "eng.traineddata";
    std::error_code ec;
    for (const auto& version : fs::directory_iterator("/usr/share/tesseract-ocr", ec))
        if (english.empty() && fs::exists(version.path() / "tessdata" / "eng.traineddata"))
            english = version.path() / "tessdata" / "eng.traineddata";
    if (english.empty()) throw std::runtime_error("no English recognition data is installed");
    fs::create_directories(folder);
    fs::create_symlink(english, folder / "eng.traineddata");
    fs::create_symlink(english, folder / "deu.traineddata");
    ::setenv("TESSDATA_PREFIX", folder.c_str(), 1);
}

} // namespace kf::omnipage::testing
