#pragma once
// Whether the user's graphical session is there for the tray program: the user has a login session
// (where a session watch runs and so knows), and a display (Wayland or X) or a Qt platform is named in
// this process's environment or in the user's service manager's. Found in the manager's, the names are
// copied into this process's environment, so that the programs it starts (the tray program) reach the
// same display.
namespace kf::service {

bool hasInteractiveDesktop();

} // namespace kf::service
