// kf-logind-standin: the stand-in login manager for scripts, on the system bus that
// DBUS_SYSTEM_BUS_ADDRESS names. It prints "ready" once it owns the login manager's name, then takes one
// command a line on standard input and answers each with "ok" once its signal has left, or "error: ...":
//   add ID UID ACTIVE    a new session of the user class (ACTIVE 1: the one in front on its seat)
//   active ID 0|1        the session leaves or takes the front
//   remove ID            the session ends
// It ends at the end of its input. Exit codes: 0 done, 1 the name could not be taken.
#include "platform/core/Text.h"
#include "platform/service/testing/LogindStandIn.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

using kf::service::testing::LogindStandIn;

namespace {

// Carries out one command line; throws on a bad line or a failed step.
void carryOut(LogindStandIn& logind, const std::string& line)
{
    const auto words = kf::core::split(line, ' ');
    const auto number = [&](std::size_t i) {
        const auto value = i < words.size() ? kf::core::parseInteger(words[i]) : std::nullopt;
        if (!value || *value < 0) throw std::runtime_error("not a number in: " + line);
        return static_cast<unsigned>(*value);
    };
    if (words.size() == 4 && words[0] == "add") logind.addSession({words[1], number(2), "user", number(3) != 0});
    else if (words.size() == 3 && words[0] == "active") logind.setActive(words[1], number(2) != 0);
    else if (words.size() == 2 && words[0] == "remove") logind.removeSession(words[1]);
    else throw std::runtime_error("unknown command: " + line);
}

} // namespace

int main()
{
    std::unique_ptr<LogindStandIn> logind;
    try {
        logind = std::make_unique<LogindStandIn>();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kf-logind-standin: %s\n", error.what());
        return 1;
    }
    std::cout << "ready" << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        try {
            carryOut(*logind, line);
            std::cout << "ok" << std::endl;
        } catch (const std::exception& error) {
            std::cout << "error: " << error.what() << std::endl;
        }
    }
    return 0;
}
