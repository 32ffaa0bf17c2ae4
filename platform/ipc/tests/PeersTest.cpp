// Which user a caller runs as, as the bus tells it: this process's own connection, and a caller that has
// already left the bus, which is no sign of another user.
#include "platform/ipc/Bus.h"
#include "platform/ipc/Peers.h"
#include "platform/ipc/testing/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using kf::ipc::detail::Peers;
using namespace std::chrono_literals;

TEST(Peers, TellsACallerThatLeftFromAnotherUser)
{
    if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
    auto* bus = kf::ipc::detail::Bus::get();
    ASSERT_NE(bus, nullptr);

    const QString connectionName = QStringLiteral("kf-peers-test-caller");
    QString left;
    {
        const auto caller = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
        ASSERT_TRUE(caller.isConnected());
        left = caller.baseService();
    }
    QDBusConnection::disconnectFromBus(connectionName);
    // The bus drops the name once it has seen the connection close.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (bus->connection().interface()->isServiceRegistered(left).value() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(bus->connection().interface()->isServiceRegistered(left).value()) << "the caller has left";

    EXPECT_EQ(bus->peers().callerOf(bus->connection().baseService()), Peers::Caller::SameUser);
    EXPECT_EQ(bus->peers().callerOf(left), Peers::Caller::Gone) << "a caller that left is not another user";
}
