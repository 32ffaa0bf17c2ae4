#pragma once
// The table of interfaces that can cross between processes: for each, its bus name, its methods (the
// adaptor side) and how to make its proxy (the client side). Both the caller's and the server's process
// register an interface before it is used across them (a callback interface included).
//
// Adding an interface (one .cpp beside the interface, linked into every program that uses it):
//
//     namespace {
//     const kf::ipc::Method<&ITrayHandler::Initialize> kInitialize{"Initialize"};
//     const kf::ipc::Method<&ITrayHandler::GetCount> kGetCount{"GetCount"};
//     class TrayHandlerProxy final : public kf::ipc::Proxy<ITrayHandler> {
//     public:
//         using Proxy::Proxy;
//         HRESULT Initialize(LONG address) override { return invoke(kInitialize, address); }
//         HRESULT GetCount(LONG* count) override { return invoke(kGetCount, count); }
//     };
//     } // namespace
//     void registerTrayHandlerRemoting()
//     {
//         kf::ipc::registerInterface<ITrayHandler, TrayHandlerProxy>("ITrayHandler", {&kInitialize, &kGetCount});
//     }
//
// and the program calls registerTrayHandlerRemoting() at start (a static library would drop a file that
// only registers itself from a static initialiser).
#include "platform/ipc/Proxy.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace kf::ipc {

constexpr const char* kBusPrefix = "com.trevalon.Keyfold4.";

struct MadeProxy {
    ProxyBase* owner = nullptr;   // deleted with the remote object
    void* object = nullptr;       // the interface pointer handed out
};

struct InterfaceRemoting {
    IID iid{};
    std::string name;  // "ITrayHandler"
    std::vector<const MethodBase*> methods;
    std::function<MadeProxy(const ProxyContext&)> makeProxy;
    std::string busName;  // kBusPrefix + name, filled in by registerInterface
};

// Registers the remoting of one interface; a second registration of the same interface is ignored (the
// first stays in use). Thread-safe.
void registerInterface(InterfaceRemoting remoting);

template <typename I, typename P>
void registerInterface(std::string name, std::initializer_list<const MethodBase*> methods)
{
    registerInterface(InterfaceRemoting{uuidOf<I>(), std::move(name), methods,
                                        [](const ProxyContext& context) {
                                            auto* proxy = new P(context);
                                            return MadeProxy{proxy, static_cast<I*>(proxy)};
                                        },
                                        {}});
}

// The registered remoting, or null. Entries stay for the life of the process.
const InterfaceRemoting* findInterface(const IID& iid);
const InterfaceRemoting* findInterfaceByBusName(std::string_view busInterface);
const MethodBase* findMethod(const InterfaceRemoting& remoting, std::string_view name);

} // namespace kf::ipc
