/*
 * Drives the demo scanner through its command-line program and collects the files that result. A
 * caller takes filesBelow before the press and passes that set to newFilesBelow afterwards, which
 * polls the folder and returns the difference.
 */
#include "config/testing/DemoPress.h"

#include "config/testing/DemoButtonFrame.h"
#include "platform/core/testing/Programs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace kf::config::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::set<fs::path> filesBelow(const fs::path& folder, const std::string& extension)
{
    std::set<fs::path> files;
    std::error_code ec;
    // The error_code forms make a folder that does not exist yet an empty result, so polling can
    // start before the first file is delivered. An error during the walk ends it with the files
    // found so far.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file() && it->path().extension() == extension) files.insert(it->path());
    return files;
}

void pressDemoButton(const std::string& button, int sheets)
{
    const char* stage = std::getenv("KEYFOLD_STAGE");
    ASSERT_NE(stage, nullptr) << "runs inside the demo's world";
    const std::string scanner = (fs::path(stage) / "kfscanner").string();
    ASSERT_EQ(kf::testing::runProgram({scanner, "load", kDemoDevice, std::to_string(sheets)}), 0);
    ASSERT_EQ(kf::testing::runProgram({scanner, "press", kDemoDevice, button}), 0);
}

std::vector<fs::path> newFilesBelow(const fs::path& folder, const std::string& extension, const std::set<fs::path>& before,
                                    std::size_t count)
{
    const auto fresh = [&] {
        std::vector<fs::path> files;
        for (const fs::path& file : filesBelow(folder, extension))
            if (!before.contains(file)) files.push_back(file);
        return files;
    };
    // A steady clock, so a change of the system time cannot shorten or stretch the wait. With
    // count 0 the loop ends at once.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline && fresh().size() < count) std::this_thread::sleep_for(200ms);
    // The job's last transfers may still be renaming: a moment for them, then the list again.
    std::this_thread::sleep_for(500ms);
    // Listed afresh, so the result can hold more than count files if others arrived meanwhile.
    return fresh();
}

} // namespace kf::config::testing
