#pragma once
// Test support: servers started on demand on the test bus serve every test that asks for their class,
// whatever its KEYFOLD_ROOT, and a multiple-use server stays a few seconds after its last object. A test
// that activates one (the link broker) holds this guard inside its temporary root, so that the server it
// started ends with the test and never answers the next test's calls under the old root. Tests that do
// so also share the ctest RESOURCE_LOCK of that server, so that two of them never overlap.
namespace kf::testing {

class EndLaunchedServersOnExit {
public:
    EndLaunchedServersOnExit() = default;
    ~EndLaunchedServersOnExit();
    EndLaunchedServersOnExit(const EndLaunchedServersOnExit&) = delete;
    EndLaunchedServersOnExit& operator=(const EndLaunchedServersOnExit&) = delete;
};

} // namespace kf::testing
