// libFuzzer target for the image readers: the first byte chooses the reader, the rest is the file.
// Any outcome but a bitmap or an HResultError (a crash, a hang, another exception) is a finding.
// Built only with -DKF_FUZZ=ON and clang; see platform/image/fuzz/README.md.
#include "platform/core/HResult.h"
#include "platform/image/Bmp.h"
#include "platform/image/Gif.h"
#include "platform/image/Jpeg.h"
#include "platform/image/Jpeg2000.h"
#include "platform/image/Png.h"
#include "platform/image/Tiff.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("kf-image-fuzz-" + std::to_string(::getpid()))).string();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data + 1, 1, size - 1, file);
    std::fclose(file);
    try {
        switch (data[0] % 6) {
        case 0: kf::image::readBmp(path); break;
        case 1: kf::image::readJpeg(path); break;
        case 2: kf::image::readPng(path); break;
        case 3: kf::image::readTiff(path, 0); break;
        case 4: kf::image::readGif(path); break;
        default: kf::image::readJpeg2000(path, 1); break;
        }
    } catch (const kf::core::HResultError&) {
    }
    return 0;
}
