#pragma once
// One running instance per program and user: the program's well-known bus name, claimed when it offers
// its classes, belongs to one process only.
namespace kf::service {

// Whether this process holds its program's bus name (call after registering its multiple-use classes).
// A process that does not is a second instance and should end.
bool isOnlyInstance();

} // namespace kf::service
