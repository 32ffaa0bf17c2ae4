#include "platform/com/LocalServer.h"

#include "platform/core/Text.h"

#include <filesystem>

namespace kf::com {

std::optional<HRESULT> handleRegistrationSwitch(int argc, const char* const* argv, const ServerTable& table)
{
    for (int i = 1; i < argc; ++i) {
        std::string_view option = argv[i] ? argv[i] : "";
        if (option.empty() || (option.front() != '-' && option.front() != '/')) continue;
        option.remove_prefix(1);
        const bool perUser = option.size() > 7 && kf::core::equalsNoCase(option.substr(option.size() - 7), "PerUser");
        if (perUser) option.remove_suffix(7);
        const bool doRegister = kf::core::equalsNoCase(option, "RegServer");
        if (!doRegister && !kf::core::equalsNoCase(option, "UnregServer")) continue;
        std::error_code ec;
        const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return E_FAIL;
        const auto scope = perUser ? RegistrationScope::User : RegistrationScope::Machine;
        return doRegister ? registerServer(table, program, ServerKind::LocalServer, scope)
                          : unregisterServer(table, program, ServerKind::LocalServer, scope);
    }
    return std::nullopt;
}

} // namespace kf::com
