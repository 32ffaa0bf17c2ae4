#pragma once
// What the process must have ready before a SANE backend starts threads of its own.

namespace kf::sane {

// Makes the C library load its stack unwinder now, once per process, and looks up what answers a
// backend thread's request for asynchronous cancellation (DeferredCancellation.cpp), so that nothing
// is loaded or looked up inside a backend thread about to be cancelled.
//
// Backends built on SANE's thread helper run their readers on threads that are cancelled, and the C
// library loads its unwinder the first time a thread exits or is cancelled. A cancellation that lands
// while the reader itself is inside that load ends the thread holding the dynamic loader's lock, and
// every later library load or first use of a thread-local object in the process then waits forever.
void prepareForBackendThreads();

} // namespace kf::sane
