#pragma once
// Questions to the bus daemon (who owns a name, which user and process a connection runs as) and claims of
// names, from any thread of the process at once. Private to this layer.
//
// QtDBus (6.4) keeps the error of the last blocking call in the connection, shared by every thread, and
// assigns it without a lock on the thread that made the call (QDBusConnectionPrivate::sendWithReply). Two
// threads whose blocking calls end at the same moment assign the same error texts together: a text is
// released twice, or its count is lowered after its release, and the heap breaks ("malloc(): unaligned
// tcache chunk detected"), most often where two threads poll a name nobody owns, each answer an error.
// So this layer never makes a blocking call on its connection (QDBusConnection::call, or the methods of
// QDBusConnectionInterface): each question goes out as an asynchronous call, and the asking thread waits
// for that call's own answer, which touches nothing the connection shares.
#include <QDBusMessage>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>
#include <string>

namespace kf::ipc::detail {

class Bus;

// How long the daemon has to answer: it answers at once, unless the machine stalls.
constexpr int kBusDaemonAnswerMs = 25000;

// The daemon's answer to method (of org.freedesktop.DBus) with arguments: its reply, or an error (the
// daemon's; NoReply when no answer came in kBusDaemonAnswerMs; Disconnected without a bus). The calling
// thread waits and serves nothing meanwhile. Never from the bus library's thread, which delivers the
// answer: asked there, the answer is an error at once.
QDBusMessage askBusDaemon(Bus& bus, const QString& method, const QVariantList& arguments);

// The unique name that owns name now; empty when nobody does or the daemon did not answer.
std::string nameOwner(Bus& bus, const std::string& name);
// Whether name has an owner; false also when the daemon did not answer.
bool nameHasOwner(Bus& bus, const QString& name);
// The number the daemon answered (a user or process id); nothing for an error answer.
std::optional<std::uint32_t> numberAnswered(const QDBusMessage& answer);

} // namespace kf::ipc::detail
