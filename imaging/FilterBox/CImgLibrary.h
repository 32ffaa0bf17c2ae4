#pragma once
// The one place that includes the image library. It runs without a display (no X11) and quietly: the
// library would otherwise print every exception it raises on stderr.
#define cimg_display 0
#define cimg_verbosity 0
#include <CImg.h>

#include "imaging/FilterBox/StepError.h"
#include "imaging/FilterBox/WorkingImage.h"

#include <filesystem>
#include <new>
#include <string_view>

namespace kf::filterbox {

// Runs one step on images and answers what it answers. The library's exceptions become
// HResultError(E_FAIL) and a failed allocation HResultError(E_OUTOFMEMORY), both naming the step and the
// file (which may be empty); no exception type of the library leaves.
template <typename Step>
decltype(auto) runImageStep(std::string_view step, const std::filesystem::path& file, Step&& work)
{
    try {
        return work();
    } catch (const cimg_library::CImgException& e) {
        throwImageLibraryError(step, file, e.what());
    } catch (const std::bad_alloc&) {
        throwOutOfMemory(step, file);
    }
}

} // namespace kf::filterbox
