#pragma once
// The errors of the filter's steps on images, as HResultError naming the step and the page file.
#include <filesystem>
#include <string_view>

namespace kf::filterbox {

// HResultError(E_FAIL) for an error the image library raised (what: its text).
[[noreturn]] void throwImageLibraryError(std::string_view step, const std::filesystem::path& file, const char* what);
// HResultError(E_OUTOFMEMORY) for memory the step could not have.
[[noreturn]] void throwOutOfMemory(std::string_view step, const std::filesystem::path& file);

} // namespace kf::filterbox
