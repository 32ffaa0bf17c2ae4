#pragma once
// The tray program's command-line switches.
#include <string>
#include <string_view>

namespace kf::tray {

// Configure: the menu entry's start; the running tray program (or this one, when none runs) opens the
// configuration.
enum class Switch { None, UnregServer, RegServer, Simulate, StandAlone, Configure };

// Each "-" or "/" in the command line starts a candidate: the whole rest of the line after it is compared
// with the switch names without regard to case. The first candidate that matches decides; text after a
// switch name keeps it from matching.
Switch parseSwitches(std::string_view commandLine);
// Whether activation started the program for a client ("-Embedding" among the arguments).
bool isStartedByActivation(std::string_view commandLine);
// The program's arguments (without the program) joined by blanks.
std::string joinArguments(int argc, const char* const* argv);

} // namespace kf::tray
