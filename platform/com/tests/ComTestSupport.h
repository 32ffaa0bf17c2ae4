#pragma once
// Shared pieces of the class-table tests: running kfregsvr, registry snapshots, the fixture.
#include "platform/com/testing/LeakCheck.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kf::com::testing {

// kfregsvr with the given arguments.
int runRegsvr(const std::vector<std::string>& arguments);

// Every key and value below "Software\Classes" of a root, as "path" and "path|value" = "type:bytes".
using Snapshot = std::map<std::string, std::string>;
Snapshot classesSnapshot(HKEY root);

// The canonical paths of the test plug-in modules.
std::string pluginPath();
std::string pluginBPath();

// Whether the dynamic loader has the module at path loaded.
bool isLoaded(const std::string& path);

// A fresh KEYFOLD_ROOT with its own registry, and the leak check.
class ClassTableTest : public LeakCheckedTest {
protected:
    kf::testing::TempRoot m_root;
};

} // namespace kf::com::testing
