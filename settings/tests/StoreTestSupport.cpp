#include "settings/tests/StoreTestSupport.h"

#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/registry/RegFileTransfer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kf::settings::testing {

int startProgram(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

int waitProgram(int pid)
{
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runProgram(const std::vector<std::string>& arguments) { return waitProgram(startProgram(arguments)); }

std::string programOutput(const std::vector<std::string>& arguments)
{
    const std::filesystem::path output = std::filesystem::temp_directory_path() / uniqueTestName("kf-output");
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const bool started = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    ::posix_spawn_file_actions_destroy(&actions);
    EXPECT_TRUE(started) << "cannot start " << arguments.front();
    EXPECT_EQ(started ? waitProgram(pid) : -1, 0) << arguments.front() << " failed";
    std::string text;
    try {
        text = kf::core::readFile(output);
    } catch (...) {
    }
    std::error_code ec;
    std::filesystem::remove(output, ec);
    return text;
}

void registerModules(const std::vector<std::string>& modules)
{
    std::vector<std::string> command{KF_REGSVR};
    command.insert(command.end(), modules.begin(), modules.end());
    ASSERT_EQ(runProgram(command), 0) << "kfregsvr failed";
}

std::string userTreeText(const std::string& path)
{
    try {
        return kf::registry::formatRegFile(kf::registry::exportTree("HKEY_CURRENT_USER\\" + path));
    } catch (const kf::core::HResultError&) {
        return {};
    }
}

StoreTest::StoreTest()
{
    registerModules({KF_REGISTRY_MODULE, KF_SHARED_SETTINGS_MODULE});
    // The active scanner lives as long as the module stays loaded: every test starts without one.
    if (auto store = createStore()) store->SetActiveHardware(GUID_NULL, "");
}

ComPtr<IKeyfoldConfig> StoreTest::createStore()
{
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(kKeyfoldConfigIndependentProgId, &clsid), S_OK);
    ComPtr<IKeyfoldConfig> store;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKeyfoldConfig, store.putVoid()), S_OK);
    return store;
}

ComPtr<IKeyfoldGlobalSettings> StoreTest::createGlobalSettings()
{
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(kKeyfoldGlobalSettingsIndependentProgId, &clsid), S_OK);
    ComPtr<IKeyfoldGlobalSettings> settings;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKeyfoldGlobalSettings, settings.putVoid()),
              S_OK);
    return settings;
}

} // namespace kf::settings::testing
