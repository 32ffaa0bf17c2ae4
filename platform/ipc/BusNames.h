#pragma once
// Bus names of local servers and the command that starts one. Private to this layer.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::ipc::detail {

// The switch by which an activator tells the server it starts which per-process name to own.
constexpr std::string_view kBusNameSwitch = "--kf-bus-name=";

// "com.trevalon.Keyfold4.<Program>" for the program file (its name, made a valid bus name element).
std::string busNameForProgram(std::string_view programPath);

struct ServerCommand {
    std::string program;
    std::vector<std::string> arguments;
};
// A LocalServer32 value: the program path, in double quotes when it holds spaces, then any arguments
// separated by spaces. An unquoted value that names an existing file is the path as a whole. Nothing for
// an empty or unbalanced value.
std::optional<ServerCommand> parseServerCommand(std::string_view command);

} // namespace kf::ipc::detail
