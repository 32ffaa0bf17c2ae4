#pragma once
// The scan job driver's tests: a fresh KEYFOLD_ROOT with the settings store and the virtual scanner
// registered, virtual scanners described by INI text, and their device objects created as the job does.
#include "interfaces/IKFTDevice.h"
#include "interfaces/IKeyfoldConfig.h"
#include "platform/com/ComPtr.h"
#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <string>

namespace kf::scan::testing {

class DriverTest : public ::testing::Test {
protected:
    DriverTest();
    // Describes a virtual scanner of a fresh class, named "Desk Scanner" unless told: deviceKeys go below
    // [Device].
    GUID addScanner(const std::string& deviceKeys, const std::string& name = "Desk Scanner");
    ComPtr<IKFTDevice> createDevice(const GUID& scannerClass);
    ComPtr<IKeyfoldConfig> createStore();

    kf::testing::TempRoot m_root;
};

} // namespace kf::scan::testing
