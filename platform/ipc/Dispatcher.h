#pragma once
// Takes every message addressed to this process's objects on the bus library's thread: checks the caller,
// finds the object and hands the call to the thread that exported it. Private to this layer.
#include "platform/core/HResult.h"

#include <QDBusVirtualObject>

namespace kf::ipc::detail {

class Bus;

class Dispatcher : public QDBusVirtualObject {
public:
    explicit Dispatcher(Bus& bus) : m_bus(bus) {}
    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    // On the bus thread: everything that may wait (asking the bus who a new caller is, creating instances)
    // and everything that may end an object (its last lease given back).
    void handleOnBusThread(const QDBusMessage& message);
    // On either thread: hands a call to the object's thread. On the bus library's thread (waitsBriefly),
    // stays a moment for the answer of a short call to send it without another switch of threads.
    void callObject(const QDBusMessage& message, bool waitsBriefly);
    void callObjectService(const QDBusMessage& message);

    Bus& m_bus;
};

// Answers message with only an HRESULT (when the caller waits for an answer).
void replyWithHResult(Bus& bus, const QDBusMessage& message, HRESULT hr);

} // namespace kf::ipc::detail
