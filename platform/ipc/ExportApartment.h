#pragma once
// The thread that serves the objects a thread exports (Writer::writeInterface exports an object from the
// calling thread by default).
#include "platform/core/Types.h"

namespace kf::ipc {

// While it lives, objects that the constructing thread exports for the first time are served on the thread
// threadId instead (a thread that takes messages): calls to them run there, whatever the exporting thread
// is doing. An object exported before keeps its thread. Scopes nest; not shared between threads.
class ExportApartment {
public:
    explicit ExportApartment(DWORD threadId);
    ~ExportApartment();
    ExportApartment(const ExportApartment&) = delete;
    ExportApartment& operator=(const ExportApartment&) = delete;
    // The thread that objects exported now from the calling thread are served on.
    static DWORD current();

private:
    DWORD m_previous;
};

} // namespace kf::ipc
