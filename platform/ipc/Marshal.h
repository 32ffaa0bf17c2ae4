#pragma once
// The values of a call on the bus: what proxies write and adaptors read, in parameter order. Marshal<T>
// says how one type travels; the ones here cover numbers, enums, text, byte strings, GUIDs and records
// (fixed-layout structures, marked with KF_IPC_RECORD). Interface pointers travel as references to objects
// exported by the sender (see Writer::writeInterface).
#include "platform/com/ComPtr.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
#include "platform/core/Guid.h"
#include "platform/core/HResult.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kf::ipc {

namespace detail {
struct WriterState;
struct ReaderState;
} // namespace detail

// Appends the values of one message. Failures (text that is not UTF-8, an object that cannot be exported)
// throw HResultError.
class Writer {
public:
    explicit Writer(detail::WriterState& state) : m_state(state) {}
    void writeBool(bool value);
    void writeInt32(std::int32_t value);
    void writeUInt32(std::uint32_t value);
    void writeInt64(std::int64_t value);
    void writeUInt64(std::uint64_t value);
    void writeDouble(double value);
    void writeString(std::string_view text);
    void writeBytes(const void* data, std::size_t size);
    // Exports object (which must answer iid) from the calling thread to the message's receiver, which gets a
    // proxy. The receiver holds a lease on it until it releases the proxy or leaves the bus. Null is allowed.
    void writeInterface(IUnknown* object, const IID& iid);

private:
    detail::WriterState& m_state;
};

// Takes the values of one message in order. A value of the wrong kind, or one missing, throws
// HResultError(RPC_E_INVALID_DATA).
class Reader {
public:
    explicit Reader(detail::ReaderState& state) : m_state(state) {}
    bool readBool();
    std::int32_t readInt32();
    std::uint32_t readUInt32();
    std::int64_t readInt64();
    std::uint64_t readUInt64();
    double readDouble();
    std::string readString();
    std::vector<std::uint8_t> readBytes();
    // Exactly size bytes into data.
    void readBytesInto(void* data, std::size_t size);
    // A proxy (or, for an object of this process, the object itself) answering iid, AddRef'ed; null for null.
    void* readInterface(const IID& iid);

private:
    detail::ReaderState& m_state;
};

// How a value type travels. Specialise for further types.
template <typename T, typename = void> struct Marshal;

template <> struct Marshal<bool> {
    static void write(Writer& w, bool v) { w.writeBool(v); }
    static bool read(Reader& r) { return r.readBool(); }
};
template <typename T>
struct Marshal<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static void write(Writer& w, T v)
    {
        if constexpr (std::is_signed_v<T> && sizeof(T) <= 4) w.writeInt32(static_cast<std::int32_t>(v));
        else if constexpr (sizeof(T) <= 4) w.writeUInt32(static_cast<std::uint32_t>(v));
        else if constexpr (std::is_signed_v<T>) w.writeInt64(static_cast<std::int64_t>(v));
        else w.writeUInt64(static_cast<std::uint64_t>(v));
    }
    static T read(Reader& r)
    {
        if constexpr (std::is_signed_v<T> && sizeof(T) <= 4) return static_cast<T>(r.readInt32());
        else if constexpr (sizeof(T) <= 4) return static_cast<T>(r.readUInt32());
        else if constexpr (std::is_signed_v<T>) return static_cast<T>(r.readInt64());
        else return static_cast<T>(r.readUInt64());
    }
};
template <typename T> struct Marshal<T, std::enable_if_t<std::is_enum_v<T>>> {
    using U = std::underlying_type_t<T>;
    static void write(Writer& w, T v) { Marshal<U>::write(w, static_cast<U>(v)); }
    static T read(Reader& r) { return static_cast<T>(Marshal<U>::read(r)); }
};
template <> struct Marshal<double> {
    static void write(Writer& w, double v) { w.writeDouble(v); }
    static double read(Reader& r) { return r.readDouble(); }
};
template <> struct Marshal<std::string> {
    static void write(Writer& w, const std::string& v) { w.writeString(v); }
    static std::string read(Reader& r) { return r.readString(); }
};
template <> struct Marshal<std::vector<std::uint8_t>> {
    static void write(Writer& w, const std::vector<std::uint8_t>& v) { w.writeBytes(v.data(), v.size()); }
    static std::vector<std::uint8_t> read(Reader& r) { return r.readBytes(); }
};

// A record crosses as the bytes of its fixed layout; both ends are the same build on the same machine.
template <typename T> struct RecordMarshal {
    static_assert(std::is_trivially_copyable_v<T>, "a record must have a fixed layout");
    static void write(Writer& w, const T& v) { w.writeBytes(&v, sizeof(T)); }
    static T read(Reader& r)
    {
        T v{};
        r.readBytesInto(&v, sizeof(T));
        return v;
    }
};
template <> struct Marshal<GUID> : RecordMarshal<GUID> {};

// A VARIANT crosses as its type and then its value; a type this layer does not know is refused as data
// that does not fit.
template <> struct Marshal<VARIANT> {
    static void write(Writer& w, const VARIANT& v)
    {
        w.writeUInt32(v.vt());
        switch (v.vt()) {
        case VT_I4: w.writeInt32(*v.i4()); break;
        case VT_UI4: w.writeUInt32(*v.ui4()); break;
        case VT_BOOL: w.writeBool(*v.boolean()); break;
        case VT_BSTR: w.writeString(*v.bstr()); break;
        default: break;
        }
    }
    static VARIANT read(Reader& r)
    {
        switch (r.readUInt32()) {
        case VT_EMPTY: return VARIANT();
        case VT_I4: return VARIANT(static_cast<LONG>(r.readInt32()));
        case VT_UI4: return VARIANT(r.readUInt32());
        case VT_BOOL: return VARIANT(r.readBool());
        case VT_BSTR: return VARIANT(r.readString());
        default: throw kf::core::HResultError(RPC_E_INVALID_DATA, "a VARIANT of a type that does not travel");
        }
    }
};

} // namespace kf::ipc

// Lets the record type T travel by value, by const reference or through pointers.
#define KF_IPC_RECORD(T) \
    template <> struct kf::ipc::Marshal<T> : kf::ipc::RecordMarshal<T> {}
