#pragma once
// The client side of local servers: creating an object of a class that another program serves.
// Linking this layer installs its activator in the component layer, so that
// CoCreateInstance(CLSCTX_LOCAL_SERVER) of a class registered with LocalServer32 comes here.
#include "platform/com/Unknown.h"
#include "platform/core/Types.h"

#include <string>

namespace kf::ipc {

// The well-known bus name of the program that command (a LocalServer32 value: the program's path, optionally
// quoted and followed by arguments) starts: "com.trevalon.Keyfold4.<Program>".
std::string programBusNameFor(const std::string& command);

// Whether a process holds the bus name now, as a running server holds its program's name; false for an
// empty name or without a session bus.
bool busNameHasOwner(const std::string& name);

// Whether the process that serves object is still on the bus (a proxy's server may have ended or been killed
// since the proxy was made); true for an object of this process, false for a null one. One bus round trip.
bool isServerConnected(IUnknown* object);

// Whether the process that serves object answers a call on the object's own thread within timeoutMs, for a
// server that may be stopped or stuck: S_OK when it answered (or object lives in this process); RPC_E_TIMEOUT
// when no answer came in time; RPC_E_DISCONNECTED when it has left the bus; E_POINTER for null.
HRESULT checkServerAnswers(IUnknown* object, int timeoutMs);

// Whether the process that serves object answers the bus within timeoutMs, whatever its threads are busy
// with: the bus library of the process answers (a ping of the peer), so a server in the middle of a long
// call answers as long as the process runs, and a stopped or frozen one does not. Answers as
// checkServerAnswers.
HRESULT checkServerProcessAnswers(IUnknown* object, int timeoutMs);

// Ends the process that serves object with SIGKILL, for a server that no longer answers. Only a process of
// this user that still holds the object's bus connection is ended; true when it was signalled, false for an
// object of this process, one whose server has gone, or one of another user.
bool endServerProcess(IUnknown* object);

// Creates an object of clsid in the local server that command starts, as COM does for a class registered
// with LocalServer32: when the program already runs and offers the class (a multiple-use class), the object
// comes from there; otherwise the program is started with "-Embedding" and its own bus name, and the object
// comes from the new process once it has registered the class. Callers on the bus that create objects of
// the program's classes at the same moment start it once: one of them starts it, the others wait for that
// server and get their objects from it (each caller of a single-use class still gets a process of its
// own). *object receives a proxy answering iid.
// A start waited for is given up once activationTimeoutMs have passed since the call; a start made here has
// activationTimeoutMs of its own from the moment it is made, however long the wait for another caller's
// start took, so the call ends within twice that bound.
// Errors: CO_E_SERVER_EXEC_FAILURE when the program cannot start or does not register the class within its
// bound (a process started here that has not answered by then is ended with SIGKILL); E_NOINTERFACE when iid
// has no registered remoting; the server's own answer otherwise (E_ACCESSDENIED from a server of another user).
HRESULT createLocalServerInstance(const CLSID& clsid, const IID& iid, void** object, const std::string& command,
                                  DWORD activationTimeoutMs = 30000);

} // namespace kf::ipc

// Binds a session moniker, "Session:Console!clsid:<clsid>" or "Session:<n>!clsid:<clsid>" (the class id
// with or without braces): answers the class object of a local-server class (ask for IClassFactory), whose
// CreateInstance starts or reaches the server on the user's session bus, where the interactive user's
// programs run. MK_E_SYNTAX for any other text; the class table's answer when the class is not registered
// as a local server. bindOptions is ignored.
HRESULT CoGetObject(const char* name, void* bindOptions, const IID& iid, void** object);
