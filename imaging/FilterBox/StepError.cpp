/*
 * Turns a failed image step into an HResultError whose text starts with the step and the page
 * file; only the E_FAIL form adds the image library's own text.
 */
#include "imaging/FilterBox/StepError.h"

#include "platform/core/HResult.h"

#include <string>

namespace kf::filterbox {
namespace {

std::string describeStep(std::string_view step, const std::filesystem::path& file)
{
    std::string text(step);
    // An empty path adds nothing, not even the space.
    if (!file.empty()) text += " " + file.string();
    return text;
}

} // namespace

void throwImageLibraryError(std::string_view step, const std::filesystem::path& file, const char* what)
{
    throw kf::core::HResultError(E_FAIL, describeStep(step, file) + ": " + what);
}

void throwOutOfMemory(std::string_view step, const std::filesystem::path& file)
{
    throw kf::core::HResultError(E_OUTOFMEMORY, describeStep(step, file));
}

} // namespace kf::filterbox
