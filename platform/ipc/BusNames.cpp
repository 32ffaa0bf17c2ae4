/*
 * Turns a program's path into the bus name of its servers, and a server's command text into the
 * program and arguments to start. Neither function keeps state, but both lean on path rules, and
 * parsing may look at the file system to settle where an unquoted path ends.
 */
#include "platform/ipc/BusNames.h"

#include "platform/core/Text.h"
#include "platform/ipc/Remoting.h"

#include <filesystem>

namespace kf::ipc::detail {

std::string busNameForProgram(std::string_view programPath)
{
    std::string element = std::filesystem::path(programPath).filename().string();
    // A name element holds letters, digits, '_' and '-', and does not start with a digit.
    for (char& c : element) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!allowed) c = '_';
    }
    // "/opt/x/3d view.bin" becomes "3d_view_bin" and here "_3d_view_bin"; an empty path becomes
    // "_", so the prefix is never left without an element.
    if (element.empty() || (element[0] >= '0' && element[0] <= '9')) element = "_" + element;
    return kBusPrefix + element;
}

std::optional<ServerCommand> parseServerCommand(std::string_view command)
{
    command = kf::core::trim(command);
    if (command.empty()) return std::nullopt;
    ServerCommand parsed;
    std::string_view rest;
    if (command.front() == '"') {
        const auto close = command.find('"', 1);
        if (close == std::string_view::npos || close == 1) return std::nullopt;
        parsed.program = std::string(command.substr(1, close - 1));
        rest = command.substr(close + 1);
    } else {
        std::error_code error;
        const auto space = command.find_first_of(" \t");
        // "/opt/srv -x" is cut at the blank unless a file has that whole name. With the error
        // code, a failed lookup counts as no file instead of throwing.
        if (space == std::string_view::npos || std::filesystem::is_regular_file(std::string(command), error)) {
            parsed.program = std::string(command);
        } else {
            parsed.program = std::string(command.substr(0, space));
            rest = command.substr(space);
        }
    }
    for (const auto& piece : kf::core::split(kf::core::trim(rest), ' '))
        if (!kf::core::trim(piece).empty()) parsed.arguments.emplace_back(kf::core::trim(piece));
    return parsed;
}

} // namespace kf::ipc::detail
