/*
 * Chooses between a message box and standard error from the environment variables alone.
 */
#include "agents/AgentBox.h"

#include "platform/ui/Application.h"
#include "platform/ui/MessageBox.h"

#include <cstdio>
#include <cstdlib>

namespace kf::agents {

namespace {

bool hasDisplay()
{
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* value = std::getenv(name);
        // A variable that is set but empty counts as no display.
        if (value && *value) return true;
    }
    return false;
}

} // namespace

void showAgentBox(int& argc, char** argv, std::string_view text, std::string_view caption)
{
    if (hasDisplay()) {
        kf::ui::Application application(argc, argv);
        kf::ui::messageBox(kf::ui::Window(), text, caption, kf::ui::MB_OK);
        return;
    }
    // A string_view need not end in a null byte, so each length goes in as the precision.
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(), static_cast<int>(text.size()), text.data());
}

} // namespace kf::agents
