#pragma once
// The image types of the deskew and crop filter, declared without the image library's header (a file that
// includes it takes seconds to compile; only the files that touch pixels include CImgLibrary.h).
//
// The working image holds 8-bit samples: one channel for 1- and 8-bit page files, four for 24-bit files
// (0 = a copy of blue, which the measurements read; 1 = red, 2 = green, 3 = blue). Profiles hold one
// single-precision value per row or column.
namespace cimg_library {
template <typename T> struct CImg;
}

namespace kf::filterbox {

using WorkingImage = cimg_library::CImg<unsigned char>;
using Profile = cimg_library::CImg<float>;

} // namespace kf::filterbox
