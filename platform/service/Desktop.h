#pragma once
// The user's graphical session for programs started outside it (the device service of a user unit): its
// display (Wayland or X, or a Qt platform) and desktop names (XDG_CURRENT_DESKTOP, XAUTHORITY, ...), which
// the programs they start need (the tray program's windows, the mail hand-off).
namespace kf::service {

// Whether the session is there: the user has a login session (where a session watch runs and so knows), and
// a display is named in this process's environment, in the session's record
// (publishSessionEnvironment), or in the user's service manager's environment. Found in the record or the
// manager's, the display and desktop names are handed to the programs this process starts (the tray program,
// and through it the scan jobs and the link broker), so that they reach the same session; this process's own
// environment is left as it is.
bool hasInteractiveDesktop();

// Called by a program of the session (the tray program started by the desktop): records its display and
// desktop names in the user's runtime folder for programs started outside the session. Nothing is recorded
// without a display. Answers whether the record was written; a failure is logged, never thrown.
bool publishSessionEnvironment();

} // namespace kf::service
