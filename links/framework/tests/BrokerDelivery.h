#pragma once
// A delivery as a scan job makes one: the settings modules and the link's module registered, the LinkBroker
// program registered as a local server (and ended with the test program), the documents listed with a
// broker in its own process and the link invoked over the bus; the agent's result line read from its log.
// The including test program defines KF_REGISTRY_MODULE, KF_SHARED_SETTINGS_MODULE and
// KF_LINK_BROKER.
#include "interfaces/ILinkBroker.h"
#include "interfaces/LinkBrokerRemoting.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Registrar.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/testing/LaunchedServers.h"
#include "platform/ipc/testing/PrivateBus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace kf::link::testing {

class BrokerDeliveryTest : public ::testing::Test {
protected:
    explicit BrokerDeliveryTest(const char* linkModule) : m_linkModule(linkModule) {}

    void SetUp() override
    {
        if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE, KF_SHARED_SETTINGS_MODULE, m_linkModule}), 0);
        ASSERT_EQ(kf::testing::runProgram({KF_LINK_BROKER, "-RegServer"}), 0) << "LinkBroker -RegServer failed";
        kf::link::registerLinkBrokerRemoting();
    }

    // A broker in its own process, with the user's links enumerated.
    void connectBroker()
    {
        ASSERT_EQ(CoCreateInstance(CLSID_LinkBroker, nullptr, CLSCTX_LOCAL_SERVER, IID_ILinkBroker, broker.putVoid()), S_OK);
        ASSERT_EQ(broker->CreateNewUserConfig(), S_OK);
    }

    // Lists the documents with the broker and invokes the link for button 1 of the profile.
    void invoke(const std::string& signature, const std::string& profile, const std::vector<std::string>& documents)
    {
        LONG list = 0;
        ASSERT_EQ(broker->StartDocumentList(&list), S_OK);
        for (const auto& document : documents) ASSERT_EQ(broker->AddDocument2List(document, list), S_OK);
        ASSERT_EQ(broker->InvokeLink(signature, 1, profile), S_OK);
    }

    kf::testing::TempRoot root;
    const kf::testing::EndLaunchedServersOnExit endBroker;
    ComPtr<ILinkBroker> broker;

private:
    const char* m_linkModule;
};

// A profile name of its own ("*<guid>*"), so that no two runs share a profile key.
inline std::string uniqueProfileName()
{
    return "*" + GUID::create().toString().substr(1, 36) + "*";
}

// The agent runs on its own; its result line ends its job log. Waits (bounded) for that line in the logs of
// the agent's folder below "Keyfold 4/Logs" and answers the log as read.
inline std::string waitForAgentLog(const std::string& agentFolder)
{
    namespace fs = std::filesystem;
    const fs::path logs = kf::core::folderPath(kf::core::Folder::UserAppData).parent_path() / "Keyfold 4" / "Logs" / agentFolder;
    std::string log;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline && log.find("\nTrue,") == std::string::npos && log.find("\nFalse,") == std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::error_code ec;
        for (fs::directory_iterator it(logs, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".log") log = kf::core::decodeTextFile(kf::core::readFile(it->path()));
    }
    return log;
}

// The result line of an agent's log ("True,..." or "False,..."); empty when there is none.
inline std::string agentResult(const std::string& log)
{
    std::string result;
    for (const auto& line : kf::core::split(log, '\n'))
        if (line.starts_with("True,") || line.starts_with("False,")) result = line;
    return result;
}

// Waits (bounded) until none of the files exists any more.
inline void waitUntilRemoved(const std::vector<std::string>& files)
{
    const auto anyLeft = [&] {
        for (const auto& file : files)
            if (std::filesystem::exists(file)) return true;
        return false;
    };
    for (int i = 0; i < 500 && anyLeft(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

} // namespace kf::link::testing
