/*
 * Makes a unique temporary folder and points KEYFOLD_ROOT at it while the object lives, then puts
 * the earlier value back and removes the folder; a helper writes test files.
 */
#include "platform/core/testing/TempRoot.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kf::testing {

TempRoot::TempRoot()
{
    std::string pattern = (fs::temp_directory_path() / "kftest-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
    if (const char* previous = std::getenv("KEYFOLD_ROOT")) {
        m_hadPrevious = true;
        m_previous = previous;
    }
    ::setenv("KEYFOLD_ROOT", m_path.c_str(), 1);
}

TempRoot::~TempRoot()
{
    if (m_hadPrevious)
        ::setenv("KEYFOLD_ROOT", m_previous.c_str(), 1);
    else
        ::unsetenv("KEYFOLD_ROOT");
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

void writeTestFile(const fs::path& file, std::string_view bytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

} // namespace kf::testing
