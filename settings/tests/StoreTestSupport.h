#pragma once
// Shared pieces of the settings store tests: a fresh KEYFOLD_ROOT with the store's modules registered
// in it, the leak check, program runs and files placed in the installation's data folder.
#include "interfaces/IKeyfoldConfig.h"
#include "interfaces/IKeyfoldGlobalSettings.h"
#include "platform/com/ComPtr.h"
#include "platform/com/testing/LeakCheck.h"
#include "platform/core/testing/DataFile.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kf::settings::testing {

using kf::testing::runProgram;
using kf::testing::startProgram;
using kf::testing::waitProgram;

// Registers plug-in modules into the current KEYFOLD_ROOT with kfregsvr; fails the test on failure.
void registerModules(const std::vector<std::string>& modules);

// The registry tree below a key of HKEY_CURRENT_USER as export text ("" when it does not exist).
std::string userTreeText(const std::string& path);

using kf::testing::ScopedDataFile;
using kf::testing::uniqueTestName;

// A fresh root with the Registry and SharedSettings modules registered, and the leak check.
class StoreTest : public kf::com::testing::LeakCheckedTest {
protected:
    StoreTest();
    ComPtr<IKeyfoldConfig> createStore();
    ComPtr<IKeyfoldGlobalSettings> createGlobalSettings();

    kf::testing::TempRoot m_root;
};

} // namespace kf::settings::testing
