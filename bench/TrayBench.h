#pragma once
// What the tray window benchmarks share: an offscreen application below a temporary KEYFOLD_ROOT with the
// tray program's strings, and the desktop their windows slide on.
#include "BenchSupport.h"

#include "platform/core/testing/TempRoot.h"
#include "platform/ui/Application.h"
#include "platform/ui/Geometry.h"
#include "shared/ResourceStrings.h"

#include <cstdlib>
#include <functional>
#include <optional>

namespace kf::bench {

// The desktop of the tray window benchmarks: a work area above a taskbar at the bottom of the screen.
inline std::optional<kf::ui::Rect> trayWorkArea() { return kf::ui::Rect{0, 0, 1280, 1000}; }
inline std::optional<kf::ui::Rect> trayTaskbar() { return kf::ui::Rect{0, 1000, 1280, 1040}; }

// Runs body as runBenchmark does, in an offscreen application below a temporary KEYFOLD_ROOT, with the
// tray program's string table.
inline int runTrayBenchmark(int argc, char** argv, const std::function<void()>& body)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kf::testing::TempRoot root;
    kf::ui::Application application(argc, argv);
    kf::shared::SetResourceModule("TrayWatch");
    return runBenchmark(body);
}

} // namespace kf::bench
