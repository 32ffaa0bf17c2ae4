#pragma once
// Support for the filter's tests: a fixture with its own temporary folder, small working images made
// from a rule, and a reader of the BMP files the filter writes (header fields and pixels, rows from the
// top).
#include "imaging/FilterBox/CImgLibrary.h"
#include "imaging/FilterBox/PageInfo.h"
#include "platform/core/HResult.h"
#include "platform/core/testing/TempRoot.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace kf::filterbox::testing {

// A one-channel image whose sample at (x, y) is value(x, y).
WorkingImage greyImage(int width, int height, const std::function<int(int, int)>& value);

// A BMP file as the filter writes it, read field by field.
struct BmpFile {
    std::string bytes;
    std::uint32_t u32(std::size_t offset) const;
    std::uint16_t u16(std::size_t offset) const;
    std::int32_t width() const { return static_cast<std::int32_t>(u32(18)); }
    std::int32_t height() const { return static_cast<std::int32_t>(u32(22)); }
    int bitsPerPixel() const { return u16(28); }
    std::size_t rowSize() const;
    // The byte at (column byte, row from the top) of the pixel rows.
    std::uint8_t rowByte(std::size_t byte, int rowFromTop) const;
    // The grey value of pixel (x, y from the top) of an 8-bit file; 0 or 255 for a 1-bit file.
    int grey(int x, int y) const;
};
BmpFile readBmpFile(const std::filesystem::path& file);

// Page info for writing format at width x height pixels and dpi.
PageInfo outputInfo(DWORD format, int width, int height, int dpi);

// Names of the entries of folder, sorted; shows companion files left behind.
std::vector<std::string> folderEntries(const std::filesystem::path& folder);

// Runs work in a child process (as the user nobody when asked: CI runs as root) and answers the HRESULT
// it returned; the child's limits and user end with it. E_UNEXPECTED when the child did not answer or did
// not end normally.
HRESULT inChild(bool asNobody, const std::function<HRESULT()>& work);

// Each test writes its pages into a folder of its own below its own KEYFOLD_ROOT (which also takes the
// process's log).
class FilterBoxTest : public ::testing::Test {
protected:
    FilterBoxTest() { std::filesystem::create_directory(m_folder); }
    std::filesystem::path file(std::string_view name) const { return m_folder / name; }
    const std::filesystem::path& folder() const { return m_folder; }
    const std::filesystem::path& root() const { return m_root.path(); }

private:
    kf::testing::TempRoot m_root;
    std::filesystem::path m_folder = m_root.path() / "pages";
};

} // namespace kf::filterbox::testing
