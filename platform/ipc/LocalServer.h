#pragma once
// The server side of local servers: a program offers classes on the user's session bus, and clients create
// objects of them from other processes.
//
// Names: the program owns "com.trevalon.Keyfold4.<Program>.p<pid>" (the name its activator passed with
// "--kf-bus-name=" on its command line, else that form with its own pid) once it registers a class, and also
// "com.trevalon.Keyfold4.<Program>" while it offers a multiple-use class. Objects live at "/<ClassName>/<n>".
//
// Apartments: a class object belongs to the thread that registered it; its objects are created there, and
// every call from another process to an object arrives on the thread that exported it (registered its class,
// or passed it out), one at a time, when that thread takes messages or waits (GetMessage, PeekMessage,
// MsgWaitForMultipleObjects, SendMessage, an outgoing bus call). Callers running as another user are refused
// with E_ACCESSDENIED before anything runs.
//
// Lifetime: each client's proxy holds a lease on the object; the object is released once every lease is
// gone (the client released its proxy, or left the bus, for example because it was killed).
#include "platform/com/Activation.h"
#include "platform/com/ClassFactory.h"
#include "platform/core/Types.h"

#include <cstddef>
#include <functional>
#include <string>

namespace kf::ipc {

enum class ClassUse {
    Single,    // serves one creation, for the client that started the process: each client gets a process of its own
    Multiple,  // serves every client that asks
};

// Makes a new object answering iid (an AddRef'ed pointer in *object), like IClassFactory::CreateInstance.
using InstanceFactory = std::function<HRESULT(const IID& iid, void** object)>;

// Offers a class on the bus from the calling thread. className names the objects' paths. cookie receives
// the handle for revokeClassObject. Fails with RPC_E_DISCONNECTED when there is no session bus.
HRESULT registerClassObject(const CLSID& clsid, std::string className, InstanceFactory factory, ClassUse use,
                            DWORD* cookie);
// The same for a class of the server's class table: objects come from its create function, and the path
// is named after its ProgID ("TrvKF4.TrayHandler" gives "/TrayHandler/<n>").
HRESULT registerClassObject(const kf::com::ClassEntry& entry, ClassUse use, DWORD* cookie);
// Withdraws the class; when no class is left, the program gives up its bus names so that new clients
// start a new server. Objects already made stay until their clients release them.
HRESULT revokeClassObject(DWORD cookie);

// The number of leases clients hold on this process's objects.
std::size_t clientLeaseCount();

// Ends the server when no client has held an object for idleMs: the program's bus names are given up and
// WM_QUIT is posted to the calling thread (whose message loop then ends). A client that takes an object
// within idleMs keeps the server running. The time counts from this call too, so a server that nobody
// asks for ends as well.
void exitWhenUnused(DWORD idleMs);

// Who holds a bus name after a claim.
enum class NameClaim {
    Owned,           // this process holds the name (it may have held it before)
    OwnedByAnother,  // another process holds it; this one did not get it
    NoBus,           // there is no session bus
};

// Claims this program's well-known bus name ("com.trevalon.Keyfold4.<Program>") for this process, as
// registering a multiple-use class does, and answers who holds it now. A program that must run only once
// per user claims it at start and ends on OwnedByAnother. Activators that start the program wait for the
// holder to register its classes. The name is given up when the process revokes its last class, ends
// unused (exitWhenUnused), or exits.
NameClaim claimProgramName();

// This program's bus names: the well-known one and the per-process one.
std::string programBusName();
std::string processBusName();

} // namespace kf::ipc

constexpr DWORD REGCLS_SINGLEUSE = 0;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;

// registerClassObject for a class object (IClassFactory) as COM servers register theirs: context must
// include CLSCTX_LOCAL_SERVER; flags REGCLS_SINGLEUSE or REGCLS_MULTIPLEUSE. The path is named after the
// class's registered ProgID.
HRESULT CoRegisterClassObject(const CLSID& clsid, IUnknown* classObject, DWORD context, DWORD flags, DWORD* cookie);
HRESULT CoRevokeClassObject(DWORD cookie);
