/*
 * Prints the drawing problems of a window to stdout and fails the running gtest test for each one,
 * either for a single window or for a property frame tab by tab.
 */
#include "DrawnCheckReport.h"

#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace kf::e2e {

bool reportDrawnProblems(const std::string& windowName, const kf::ui::Window& window)
{
    const std::vector<std::string> problems = kf::ui::testing::drawingProblems(window);
    std::printf("drawn check judged: %s\n", windowName.c_str());
    for (const std::string& problem : problems) {
        std::printf("drawn check: %s: %s\n", windowName.c_str(), problem.c_str());
        ADD_FAILURE() << windowName << ": " << problem;
    }
    // Flushed so that the lines are out even if the process dies later.
    std::fflush(stdout);
    return problems.empty();
}

int reportDrawnProblemsOfEveryTab(const std::string& frameName, kf::ui::PropertyFrame& frame)
{
    int judged = 0;
    for (int tab = 0; tab < frame.pageCount(); ++tab) {
        frame.selectPage(tab);
        kf::ui::testing::processEvents();
        reportDrawnProblems(frameName + ", tab \"" + frame.tabTitle(tab) + "\"", frame.window());
        ++judged;
    }
    frame.pressCancel();
    // Counts tabs, not problems: a frame without pages gives 0.
    return judged;
}

} // namespace kf::e2e
