#pragma once
// The registration switches of a local server program. In main:
//   if (const auto hr = kf::com::handleRegistrationSwitch(argc, argv, kServer)) return SUCCEEDED(*hr) ? 0 : 1;
#include "platform/com/ClassTable.h"

#include <optional>
#include <span>

namespace kf::com {

// When an argument is "RegServer" or "UnregServer" (with "-" or "/" in front, any case) registers or
// unregisters the table's classes for this program (LocalServer32 = its path, ProgIDs, AppID, categories)
// and answers the result; answers nothing when neither switch is given. "RegServerPerUser" and
// "UnregServerPerUser" do the same in the current user's classes.
std::optional<HRESULT> handleRegistrationSwitch(int argc, const char* const* argv, const ServerTable& table);

// A class of the table whose interfaces a type library describes.
struct ClassTypeLib {
    CLSID clsid;
    GUID typeLib;
};
// The same, and registering also names each listed class's type library (its "TypeLib" key, which goes
// with the class when it is unregistered).
std::optional<HRESULT> handleRegistrationSwitch(int argc, const char* const* argv, const ServerTable& table,
                                                std::span<const ClassTypeLib> typeLibs);

} // namespace kf::com
