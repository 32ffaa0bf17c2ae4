/*
 * Finds a registration switch on the command line and registers or unregisters the running
 * program's classes as a local server, for the machine or the current user. Both overloads end in
 * the one taking type libraries, which adds their keys after a successful registration. An empty
 * result tells the caller that no switch was given.
 */
#include "platform/com/LocalServer.h"

#include "platform/core/Text.h"
#include "platform/registry/Registry.h"

#include <filesystem>

namespace kf::com {

namespace {

struct Switch {
    bool doRegister = false;
    RegistrationScope scope = RegistrationScope::Machine;
};

// The first registration switch among the arguments.
std::optional<Switch> findSwitch(int argc, const char* const* argv)
{
    // Starts at 1 to pass over the program name. The first matching switch wins; other arguments
    // are ignored.
    for (int i = 1; i < argc; ++i) {
        std::string_view option = argv[i] ? argv[i] : "";
        if (option.empty() || (option.front() != '-' && option.front() != '/')) continue;
        option.remove_prefix(1);
        // "-RegServerPerUser" without its dash has 16 characters; the last 7 match, leaving
        // "RegServer" with user scope. Requiring more than 7 also keeps the substr offset from
        // wrapping below zero.
        const bool perUser = option.size() > 7 && kf::core::equalsNoCase(option.substr(option.size() - 7), "PerUser");
        if (perUser) option.remove_suffix(7);
        const bool doRegister = kf::core::equalsNoCase(option, "RegServer");
        if (!doRegister && !kf::core::equalsNoCase(option, "UnregServer")) continue;
        return Switch{doRegister, perUser ? RegistrationScope::User : RegistrationScope::Machine};
    }
    return std::nullopt;
}

} // namespace

std::optional<HRESULT> handleRegistrationSwitch(int argc, const char* const* argv, const ServerTable& table)
{
    return handleRegistrationSwitch(argc, argv, table, {});
}

std::optional<HRESULT> handleRegistrationSwitch(int argc, const char* const* argv, const ServerTable& table,
                                                std::span<const ClassTypeLib> typeLibs)
{
    const auto found = findSwitch(argc, argv);
    if (!found) return std::nullopt;
    std::error_code ec;
    // The kernel's link names the running executable whatever argv[0] or the working directory
    // says.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return E_FAIL;
    if (!found->doRegister) return unregisterServer(table, program, ServerKind::LocalServer, found->scope);
    HRESULT hr = registerServer(table, program, ServerKind::LocalServer, found->scope);
    if (FAILED(hr)) return hr;
    // The type library keys must go under the same root as the classes just registered, so the
    // scope is mapped again here.
    const HKEY root = found->scope == RegistrationScope::User ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    try {
        for (const auto& entry : typeLibs)
            kf::registry::Key::create(root, "Software\\Classes\\CLSID\\" + entry.clsid.toString() + "\\TypeLib")
                .writeString("", entry.typeLib.toString());
    } catch (...) {
        return kf::core::hresultFromCurrentException("registering a type library");
    }
    return hr;
}

} // namespace kf::com
