#pragma once
// One method of a remoted interface, described once and used by both ends: the proxy writes its in-values
// and reads its out-values, the adaptor reads the in-values, calls the object and writes the HRESULT (always
// the first value of the answer) followed by the out-values.
//
//     const kf::ipc::Method<&ITrayHandler::GetCount> kGetCount{"GetCount"};
//     const kf::ipc::Method<&ITrayHandler::EventNotification> kEventNotification{"EventNotification",
//         {kf::ipc::Dir::In, kf::ipc::Dir::InOut}};
//     const kf::ipc::Method<&IKF4Scan::Scan> kScan{"Scan", {}, kf::ipc::Wait::Long};
//
// Directions follow the parameter types unless given: values, const references, const pointers, C strings
// and interface pointers (I*) go in; pointers to values (T*) and to interface pointers (I**) come out. An
// InOut pointer is written and read back. Out-values reach the caller only when the HRESULT succeeds;
// in/out values always. A null pointer argument reaches the object as null. A window handle (HWND) means
// nothing outside its process: the callee gets null, or kf::msg::foreignWindow() when the caller gave one.
#include "platform/ipc/Marshal.h"
#include "platform/msg/Message.h"

#include <array>
#include <cassert>
#include <climits>
#include <initializer_list>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace kf::ipc {

enum class Dir : std::uint8_t { In, Out, InOut };
// Quick calls fail with RPC_E_TIMEOUT after kQuickCallTimeoutMs; long calls (a scan lasts minutes) wait
// for their answer however long it takes.
enum class Wait : std::uint8_t { Quick, Long };
constexpr int kQuickCallTimeoutMs = 120'000;

class ProxyBase;

class MethodBase {
public:
    MethodBase(const char* name, Wait wait) : m_name(name), m_wait(wait) {}
    virtual ~MethodBase() = default;
    const char* name() const { return m_name; }
    int timeoutMs() const { return m_wait == Wait::Long ? INT_MAX : kQuickCallTimeoutMs; }
    // Server side: reads the arguments, calls the method on object (the interface pointer), writes the
    // HRESULT and the out-values. Throws HResultError when the arguments do not fit.
    virtual void dispatch(void* object, Reader& in, Writer& out) const = 0;

private:
    const char* m_name;
    Wait m_wait;
};

namespace detail {

template <typename T> constexpr bool isInterface = std::is_base_of_v<IUnknown, T>;

// How one parameter type crosses, by its kind.
template <typename P, typename = void> struct Param;

// By value or by const reference: an in-value.
template <typename P>
struct Param<P, std::enable_if_t<!std::is_pointer_v<std::remove_cvref_t<P>>>> {
    using V = std::remove_cvref_t<P>;
    using Local = V;
    static constexpr Dir defaultDir = Dir::In;
    static constexpr bool isPointer = false;
    static bool isNull(const P&) { return false; }
    static void write(Writer& w, const P& arg, Dir) { Marshal<V>::write(w, arg); }
    static void readBack(Reader&, const P&, Dir, HRESULT) {}
    static Local readLocal(Reader& r, Dir) { return Marshal<V>::read(r); }
    static const V& pass(Local& local, bool) { return local; }
    static void writeBack(Writer&, Local&, Dir) {}
};

// A C string: in-text.
template <> struct Param<const char*> {
    using Local = std::string;
    static constexpr Dir defaultDir = Dir::In;
    static constexpr bool isPointer = true;
    static bool isNull(const char* arg) { return arg == nullptr; }
    static void write(Writer& w, const char* arg, Dir) { w.writeString(arg ? arg : ""); }
    static void readBack(Reader&, const char*, Dir, HRESULT) {}
    static Local readLocal(Reader& r, Dir) { return r.readString(); }
    static const char* pass(Local& local, bool null) { return null ? nullptr : local.c_str(); }
    static void writeBack(Writer&, Local&, Dir) {}
};

// A window handle: meaningful only inside its own process. What travels is whether the caller gave one, so
// the callee can refuse what it cannot answer instead of taking the window for none.
template <> struct Param<WindowHandle*> {
    using Local = WindowHandle*;
    static constexpr Dir defaultDir = Dir::In;
    static constexpr bool isPointer = false;
    static bool isNull(WindowHandle*) { return false; }
    static void write(Writer& w, WindowHandle* arg, Dir) { w.writeBool(arg != nullptr); }
    static void readBack(Reader&, WindowHandle*, Dir, HRESULT) {}
    static Local readLocal(Reader& r, Dir) { return r.readBool() ? kf::msg::foreignWindow() : nullptr; }
    static WindowHandle* pass(Local& local, bool) { return local; }
    static void writeBack(Writer&, Local&, Dir) {}
};

// An interface pointer: an object the callee may call back.
template <typename I> struct Param<I*, std::enable_if_t<isInterface<I>>> {
    using Local = ComPtr<I>;
    static constexpr Dir defaultDir = Dir::In;
    static constexpr bool isPointer = false;  // null travels as a null reference
    static bool isNull(I*) { return false; }
    static void write(Writer& w, I* arg, Dir) { w.writeInterface(arg, uuidOf<I>()); }
    static void readBack(Reader&, I*, Dir, HRESULT) {}
    static Local readLocal(Reader& r, Dir) { return Local::attach(static_cast<I*>(r.readInterface(uuidOf<I>()))); }
    static I* pass(Local& local, bool) { return local.get(); }
    static void writeBack(Writer&, Local&, Dir) {}
};

// A pointer to an interface pointer: an object handed back to the caller.
template <typename I> struct Param<I**, std::enable_if_t<isInterface<I>>> {
    struct Local {
        I* object = nullptr;
        Local() = default;
        Local(Local&& other) noexcept : object(std::exchange(other.object, nullptr)) {}
        Local(const Local&) = delete;
        Local& operator=(const Local&) = delete;
        Local& operator=(Local&&) = delete;
        ~Local()
        {
            if (object) object->Release();
        }
    };
    static constexpr Dir defaultDir = Dir::Out;
    static constexpr bool isPointer = true;
    static bool isNull(I** arg) { return arg == nullptr; }
    static void write(Writer&, I**, Dir) {}
    static void readBack(Reader& r, I** arg, Dir, HRESULT hr)
    {
        auto object = ComPtr<I>::attach(static_cast<I*>(r.readInterface(uuidOf<I>())));
        if (arg && SUCCEEDED(hr)) *arg = object.detach();
    }
    static Local readLocal(Reader&, Dir) { return {}; }
    static I** pass(Local& local, bool null) { return null ? nullptr : &local.object; }
    static void writeBack(Writer& w, Local& local, Dir) { w.writeInterface(local.object, uuidOf<I>()); }
};

// A pointer to a value: out (or in/out); a pointer to a const value: in.
template <typename V>
struct Param<V*, std::enable_if_t<!isInterface<std::remove_pointer_t<V>> && !std::is_same_v<V, const char>>> {
    using Plain = std::remove_const_t<V>;
    using Local = Plain;
    static constexpr Dir defaultDir = std::is_const_v<V> ? Dir::In : Dir::Out;
    static constexpr bool isPointer = true;
    static bool isNull(V* arg) { return arg == nullptr; }
    static void write(Writer& w, V* arg, Dir dir)
    {
        if (dir != Dir::Out) Marshal<Plain>::write(w, arg ? *arg : Plain{});
    }
    static void readBack(Reader& r, V* arg, Dir dir, HRESULT hr)
    {
        if constexpr (!std::is_const_v<V>) {
            if (dir == Dir::In) return;
            Plain value = Marshal<Plain>::read(r);
            if (arg && (dir == Dir::InOut || SUCCEEDED(hr))) *arg = std::move(value);
        }
    }
    static Local readLocal(Reader& r, Dir dir) { return dir == Dir::Out ? Plain{} : Marshal<Plain>::read(r); }
    static V* pass(Local& local, bool null) { return null ? nullptr : &local; }
    static void writeBack(Writer& w, Local& local, Dir dir)
    {
        if (dir != Dir::In) Marshal<Plain>::write(w, local);
    }
};

template <typename I, typename... P> class MethodImpl : public MethodBase {
public:
    using Fn = HRESULT (I::*)(P...);

    static_assert(sizeof...(P) <= 32, "null pointers are flagged in one 32-bit word");

    MethodImpl(Fn fn, const char* name, std::initializer_list<Dir> dirs, Wait wait) : MethodBase(name, wait), m_fn(fn)
    {
        m_dirs = {Param<P>::defaultDir...};
        assert(dirs.size() == 0 || dirs.size() == sizeof...(P));
        if (dirs.size() == sizeof...(P)) std::copy(dirs.begin(), dirs.end(), m_dirs.begin());
    }

    // Client side: the arguments in order, as the proxy received them.
    void writeArguments(Writer& w, P... args) const { writeAll(w, std::index_sequence_for<P...>{}, args...); }
    void readAnswer(Reader& r, HRESULT hr, P... args) const { readAll(r, hr, std::index_sequence_for<P...>{}, args...); }

    void dispatch(void* object, Reader& in, Writer& out) const override
    {
        dispatchAll(static_cast<I*>(object), in, out, std::index_sequence_for<P...>{});
    }

private:
    template <std::size_t... Is> void writeAll(Writer& w, std::index_sequence<Is...>, [[maybe_unused]] P... args) const
    {
        std::uint32_t nulls = 0;
        ((nulls |= Param<P>::isPointer && Param<P>::isNull(args) ? (1u << Is) : 0u), ...);
        w.writeUInt32(nulls);
        (Param<P>::write(w, args, m_dirs[Is]), ...);
    }
    template <std::size_t... Is> void readAll([[maybe_unused]] Reader& r, [[maybe_unused]] HRESULT hr, std::index_sequence<Is...>, P... args) const
    {
        (Param<P>::readBack(r, args, m_dirs[Is], hr), ...);
    }
    template <std::size_t... Is> void dispatchAll(I* object, Reader& in, Writer& out, std::index_sequence<Is...>) const
    {
        const std::uint32_t nulls = in.readUInt32();
        // Braced initialisation reads the arguments in parameter order.
        std::tuple<typename Param<P>::Local...> locals{Param<P>::readLocal(in, m_dirs[Is])...};
        const HRESULT hr = (object->*m_fn)(Param<P>::pass(std::get<Is>(locals), (nulls >> Is) & 1u)...);
        out.writeInt32(hr);
        (Param<P>::writeBack(out, std::get<Is>(locals), m_dirs[Is]), ...);
    }

    Fn m_fn;
    std::array<Dir, sizeof...(P)> m_dirs{};
};

template <typename F> struct MemberOf;
template <typename I, typename... P> struct MemberOf<HRESULT (I::*)(P...)> {
    using Impl = MethodImpl<I, P...>;
};
template <typename I, typename... P> struct MemberOf<HRESULT (I::*)(P...) noexcept> {
    using Impl = MethodImpl<I, P...>;
};

} // namespace detail

template <auto Fn> class Method : public detail::MemberOf<decltype(Fn)>::Impl {
    using Impl = typename detail::MemberOf<decltype(Fn)>::Impl;

public:
    explicit Method(const char* name, std::initializer_list<Dir> dirs = {}, Wait wait = Wait::Quick)
        : Impl(Fn, name, dirs, wait)
    {
    }
};

} // namespace kf::ipc
