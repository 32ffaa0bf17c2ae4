#pragma once
// Test support: every registry test runs under its own KEYFOLD_ROOT, so with its own user and machine
// databases, and starts and ends without cached connections.
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kf::registry::testing {

class RegistryTest : public ::testing::Test {
protected:
    RegistryTest() { closeDatabases(); }
    ~RegistryTest() override { closeDatabases(); }

    kf::testing::TempRoot root;
};

inline std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// A value's type and exact bytes as the registry functions answer them, or the error code.
struct RawValue {
    LONG error = ERROR_SUCCESS;
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> data;
    bool operator==(const RawValue&) const = default;
};

inline RawValue readRaw(HKEY key, const char* name)
{
    RawValue value;
    DWORD size = 0;
    value.error = RegQueryValueEx(key, name, nullptr, &value.type, nullptr, &size);
    if (value.error) return value;
    value.data.resize(size);
    value.error = RegQueryValueEx(key, name, nullptr, &value.type, value.data.data(), &size);
    value.data.resize(size);
    return value;
}

inline LONG writeRaw(HKEY key, const char* name, DWORD type, const std::vector<std::uint8_t>& data)
{
    return RegSetValueEx(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
}

} // namespace kf::registry::testing
