#pragma once
// One running instance per program and user: the program's well-known bus name belongs to one process
// only, the same claim through which activation finds the program's multiple-use classes.
namespace kf::service {

// Claims this program's bus name; false when another process holds it (this one is a second instance and
// should end). True also when there is no session bus: the process cannot tell, and the registration of
// its classes fails on its own.
bool isOnlyInstance();

} // namespace kf::service
