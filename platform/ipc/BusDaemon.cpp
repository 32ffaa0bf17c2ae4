#include "platform/ipc/BusDaemon.h"

#include "platform/core/Log.h"
#include "platform/ipc/Bus.h"
#include "platform/ipc/Wire.h"

#include <QDBusError>
#include <QDBusPendingCall>

namespace kf::ipc::detail {

QDBusMessage askBusDaemon(Bus& bus, const QString& method, const QVariantList& arguments)
{
    if (bus.isLibraryThread()) {
        // The answer would come on this very thread, which would be waiting for it.
        kf::core::logError("the bus daemon cannot be asked " + toStd(method) + " on the bus library thread");
        return QDBusMessage::createError(QDBusError::InternalError, QStringLiteral("asked on the bus library thread"));
    }
    const QString daemon = QStringLiteral("org.freedesktop.DBus");
    auto question = QDBusMessage::createMethodCall(daemon, QStringLiteral("/org/freedesktop/DBus"), daemon, method);
    question.setArguments(arguments);
    // Asynchronous, so that nothing of the connection's own is written on this thread; the wait ends with
    // the answer or, at the latest, with the bus library's time-out of the call.
    QDBusPendingCall pending = bus.connection().asyncCall(question, kBusDaemonAnswerMs);
    pending.waitForFinished();
    return pending.reply();
}

std::string nameOwner(Bus& bus, const std::string& name)
{
    const auto answer = askBusDaemon(bus, QStringLiteral("GetNameOwner"), {toQt(name)});
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return {};
    return toStd(answer.arguments().constFirst().toString());
}

bool nameHasOwner(Bus& bus, const QString& name)
{
    const auto answer = askBusDaemon(bus, QStringLiteral("NameHasOwner"), {name});
    return answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty() &&
           answer.arguments().constFirst().toBool();
}

std::optional<std::uint32_t> numberAnswered(const QDBusMessage& answer)
{
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return std::nullopt;
    bool isNumber = false;
    const uint value = answer.arguments().constFirst().toUInt(&isNumber);
    if (!isNumber) return std::nullopt;
    return value;
}

} // namespace kf::ipc::detail
