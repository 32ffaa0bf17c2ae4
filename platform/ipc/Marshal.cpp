/*
 * Turns the values of one bus message into a list of QVariants and back. A Writer appends to the
 * list in its state and a Reader moves a cursor through the list in its own, so reads must repeat
 * the writes in the same order and with the same types. Plain values are stored directly, while an
 * interface pointer is exported and travels as its object path, which the reader resolves to a
 * pointer again. Problems are thrown as HResultError, which leaves the return values free for the
 * data.
 */
#include "platform/ipc/Marshal.h"

#include "platform/core/Text.h"
#include "platform/ipc/Bus.h"
#include "platform/ipc/Exports.h"
#include "platform/ipc/Remotes.h"
#include "platform/ipc/Remoting.h"
#include "platform/ipc/Wire.h"

#include <QByteArray>
#include <QDBusObjectPath>

using kf::core::HResultError;

namespace kf::ipc {

void Writer::writeBool(bool value) { m_state.values.append(QVariant::fromValue(value)); }
void Writer::writeInt32(std::int32_t value) { m_state.values.append(QVariant::fromValue(static_cast<qint32>(value))); }
void Writer::writeUInt32(std::uint32_t value) { m_state.values.append(QVariant::fromValue(static_cast<quint32>(value))); }
// The cast fixes the stored type as LongLong, which readInt64 demands; where std::int64_t is long,
// Qt would otherwise store it under a different type id.
void Writer::writeInt64(std::int64_t value) { m_state.values.append(QVariant::fromValue(static_cast<qlonglong>(value))); }
void Writer::writeUInt64(std::uint64_t value) { m_state.values.append(QVariant::fromValue(static_cast<qulonglong>(value))); }
void Writer::writeDouble(double value) { m_state.values.append(QVariant::fromValue(value)); }

void Writer::writeString(std::string_view text)
{
    // The bus carries UTF-8 only; other bytes would arrive changed, so they are refused here.
    if (!kf::core::isValidUtf8(text)) throw HResultError(E_INVALIDARG, "text for the bus is not UTF-8");
    // A string_view need not end in a null character, so the length is passed along.
    m_state.values.append(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void Writer::writeBytes(const void* data, std::size_t size)
{
    // QByteArray copies the bytes, so the caller's buffer may change or go away once this returns.
    m_state.values.append(QByteArray(static_cast<const char*>(data), static_cast<qsizetype>(size)));
}

void Writer::writeInterface(IUnknown* object, const IID& iid)
{
    if (!object) {
        // D-Bus has no null object path, so a reserved path stands for null and readInterface
        // compares against it.
        m_state.values.append(QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(detail::kNullObjectPath))));
        return;
    }
    ComPtr<IUnknown> answer;
    // Asking for iid before exporting makes a wrong object fail here, at the sender, with nothing
    // exported yet.
    if (FAILED(object->QueryInterface(iid, answer.putVoid())) || !answer)
        throw HResultError(E_NOINTERFACE, "an object passed on the bus does not answer its interface");
    auto* bus = detail::Bus::get();
    if (!bus) throw HResultError(RPC_E_DISCONNECTED, "no session bus");
    const auto* remoting = findInterface(iid);
    // An interface without a remoting entry is still exported, with "Object" as its name.
    const auto path = bus->exports().add(object, m_state.peer, remoting ? remoting->name : std::string("Object"));
    m_state.values.append(QVariant::fromValue(QDBusObjectPath(detail::toQt(path))));
}

namespace {

const QVariant& next(detail::ReaderState& state, int typeId)
{
    if (state.next >= state.values.size()) throw HResultError(RPC_E_INVALID_DATA, "a value is missing");
    // The cursor moves before the type check, so a value of the wrong type is consumed as well.
    const QVariant& value = state.values[state.next++];
    // Comparing type ids exactly keeps QVariant from converting silently: a value written by
    // writeUInt32 and read by readInt32 throws, even if it is just 5.
    if (value.metaType().id() != typeId) throw HResultError(RPC_E_INVALID_DATA, "a value has the wrong type");
    return value;
}

} // namespace

bool Reader::readBool() { return next(m_state, QMetaType::Bool).toBool(); }
std::int32_t Reader::readInt32() { return next(m_state, QMetaType::Int).toInt(); }
std::uint32_t Reader::readUInt32() { return next(m_state, QMetaType::UInt).toUInt(); }
std::int64_t Reader::readInt64() { return next(m_state, QMetaType::LongLong).toLongLong(); }
std::uint64_t Reader::readUInt64() { return next(m_state, QMetaType::ULongLong).toULongLong(); }
double Reader::readDouble() { return next(m_state, QMetaType::Double).toDouble(); }
std::string Reader::readString() { return next(m_state, QMetaType::QString).toString().toStdString(); }

std::vector<std::uint8_t> Reader::readBytes()
{
    const auto bytes = next(m_state, QMetaType::QByteArray).toByteArray();
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

void Reader::readBytesInto(void* data, std::size_t size)
{
    const auto bytes = next(m_state, QMetaType::QByteArray).toByteArray();
    // The size must match before the copy: with 12 bytes received for a 16-byte record, memcpy
    // would read past the end of the array.
    if (static_cast<std::size_t>(bytes.size()) != size) throw HResultError(RPC_E_INVALID_DATA, "a record has the wrong size");
    std::memcpy(data, bytes.constData(), size);
}

void* Reader::readInterface(const IID& iid)
{
    const auto path = next(m_state, qMetaTypeId<QDBusObjectPath>()).value<QDBusObjectPath>().path();
    // Null is settled before the bus is needed, so it can be read even without one.
    if (path == QLatin1String(detail::kNullObjectPath)) return nullptr;
    auto* bus = detail::Bus::get();
    if (!bus) throw HResultError(RPC_E_DISCONNECTED, "no session bus");
    // A path identifies an object only within the process that exported it, so the peer is passed
    // along with it.
    return bus->remotes().unmarshal(m_state.peer, detail::toStd(path), iid);
}

} // namespace kf::ipc
