#include "platform/com/tests/ComTestSupport.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>

extern char** environ;

namespace kf::com::testing {

int runProgram(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runRegsvr(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{KF_REGSVR};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runProgram(command);
}

namespace {

void dump(const kf::registry::Key& key, const std::string& path, Snapshot& snapshot)
{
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
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
}

} // namespace kf::com::testing
