// OpAgent: a stand-in for OmniPage 15's per-user agent, which its first automation starts with "/agent".
// It sets up the user's OmniPage 15 settings: the subkeys of "Software\RuriDidi\OmniPage15.0" whose number
// tells the bridge that the agent has run. Existing keys are kept; it may run any number of times.
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/registry/Registry.h"

#include <string>
#include <string_view>

namespace {

constexpr const char* kUserKey = "Software\\RuriDidi\\OmniPage15.0";
constexpr const char* kSubkeys[] = {"Agent",      "Batch",     "Converters", "Dictionaries", "Export",
                                    "Languages",  "Layout",    "OCR",        "Options",      "Preprocessing",
                                    "Proofing",   "Scanners",  "Templates",  "Workflows"};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || std::string_view(argv[1]) != "/agent") {
        kf::core::logError("OpAgent: the only switch is /agent");
        return 2;
    }
    try {
        for (const char* name : kSubkeys) kf::registry::Key::create(HKEY_CURRENT_USER, std::string(kUserKey) + "\\" + name);
    } catch (const kf::core::HResultError& e) {
        kf::core::logError(std::string("OpAgent cannot set up the user's settings: ") + e.what());
        return 1;
    }
    return 0;
}
