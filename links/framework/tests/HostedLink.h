#pragma once
// A framework link under test in this process: the settings modules and the link's own module registered,
// a real broker object as the link's host, agent starts recorded instead of run. The including test
// program defines KF_REGISTRY_MODULE and KF_SHARED_SETTINGS_MODULE.
#include "LinkEngine/LinkBroker/LinkBroker.h"
#include "interfaces/ILinkBroker.h"
#include "links/framework/tests/EmptyWalk.h"
#include "platform/com/Activation.h"
#include "platform/com/Registrar.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ui/testing/ScriptedPresenters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kf::link::testing {

class HostedLinkTest : public ::testing::Test {
protected:
    // The link's module and its broker signature ("{class id}{link name}").
    HostedLinkTest(const char* linkModule, std::string signature) : m_linkModule(linkModule), m_signature(std::move(signature)) {}

    void SetUp() override
    {
        ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE, KF_SHARED_SETTINGS_MODULE, m_linkModule}), 0);
        broker = CLinkBroker::make();
        kf::ui::testing::scripted().launches.clear();
    }

    IUnknown* host() { return static_cast<ILinkBroker*>(broker.get()); }

    // Lists the documents with the broker and invokes the link for button 1 of profile "*B2*".
    HRESULT invoke(const std::vector<std::string>& documents)
    {
        LONG list = 0;
        EXPECT_EQ(broker->StartDocumentList(&list), S_OK);
        for (const auto& d : documents) EXPECT_EQ(broker->AddDocument2List(d, list), S_OK);
        return broker->InvokeLink(m_signature, 1, "*B2*");
    }

    // Runs the link's transfer over a document walk that starts and yields nothing.
    void transferAnEmptyWalk(const CLSID& clsid)
    {
        ComPtr<IPictavoLink> link;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPictavoLink, link.putVoid()), S_OK);
        ULONG id = 0;
        ASSERT_EQ(link->GetFirstLink(host(), &id), S_OK);
        auto walk = EmptyWalk::make(host());
        ULONG special = 0;
        ASSERT_EQ(link->ExecuteTransfer(id, static_cast<ILinkManagement*>(walk.get()), 0, &special), S_OK);
    }

    kf::testing::TempRoot root;
    ComPtr<CLinkBroker> broker;

private:
    const char* m_linkModule;
    std::string m_signature;
};

// Expects the class's registration, as kfreg dumps it, to hold each of the texts.
inline void expectClassRegistration(const char* kfreg, const CLSID& clsid, const std::vector<std::string>& texts)
{
    int status = -1;
    const std::string dump = kf::testing::programOutput({kfreg, "dump", "HKCR\\CLSID\\" + clsid.toString()}, &status, true);
    ASSERT_EQ(status, 0) << dump;
    for (const auto& expected : texts) EXPECT_NE(dump.find(expected), std::string::npos) << expected << " missing in\n" << dump;
}

} // namespace kf::link::testing
