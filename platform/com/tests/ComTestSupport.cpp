/*
 * Runs the registrar program and reads back what lies under the classes key, so a test can compare
 * the registry before and after a run. It also tells whether a module is still loaded.
 */
#include "platform/com/tests/ComTestSupport.h"

#include "platform/core/testing/Programs.h"

#include <dlfcn.h>

#include <filesystem>

namespace kf::com::testing {

int runRegsvr(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{KF_REGSVR};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return kf::testing::runProgram(command);
}

namespace {

void dump(const kf::registry::Key& key, const std::string& path, Snapshot& snapshot)
{
    // The empty entry makes a key without values show up too. The start path is empty, so a
    // first-level key A is entered as \A.
    snapshot[path] = "";
    for (const auto& value : key.values())
        snapshot[path + "|" + value.name] =
            std::to_string(value.type) + ":" + std::string(value.data.begin(), value.data.end());
    for (const auto& name : key.subkeyNames()) dump(kf::registry::Key::open(key.handle(), name), path + "\\" + name, snapshot);
}

} // namespace

Snapshot classesSnapshot(HKEY root)
{
    Snapshot snapshot;
    if (const auto classes = kf::registry::Key::tryOpen(root, "Software\\Classes")) dump(*classes, "", snapshot);
    return snapshot;
}

std::string pluginPath() { return std::filesystem::canonical(KF_TEST_PLUGIN).string(); }
std::string pluginBPath() { return std::filesystem::canonical(KF_TEST_PLUGIN_B).string(); }

bool isLoaded(const std::string& path)
{
    // RTLD_NOLOAD does not load the module, but a handle it finds counts as one more reference,
    // which dlclose gives back.
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
}

} // namespace kf::com::testing
