/*
 * Puts a test's file below the install data folder and removes it when the object goes.
 */
#include "platform/core/testing/DataFile.h"

#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace kf::testing {

ScopedDataFile::ScopedDataFile(const std::filesystem::path& relativePath, std::string_view bytes)
    : m_path(kf::core::folderPath(kf::core::Folder::InstallData) / relativePath)
{
    writeTestFile(m_path, bytes);
}

ScopedDataFile::~ScopedDataFile()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove(m_path, ec);
}

std::string uniqueTestName(std::string_view base)
{
    // Null outside a running test; the name then keeps just base and pid.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(base) + " " + (test ? test->name() : "") + " " + std::to_string(::getpid());
}

} // namespace kf::testing
