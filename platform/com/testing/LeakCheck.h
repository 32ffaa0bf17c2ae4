#pragma once
// Test support: a fixture base that fails a test which leaves component objects alive, counted per
// module: the test program's own, the component layer's (storages, streams) and every loaded plug-in
// module's (objects and locks).
//   class MyTest : public kf::com::testing::LeakCheckedTest { ... };
// The check runs after the derived fixture and its members are gone.
#include "platform/com/Activation.h"
#include "platform/com/ComObject.h"

#include <gtest/gtest.h>

namespace kf::com::testing {

class LeakCheckedTest : public ::testing::Test {
protected:
    ~LeakCheckedTest() override
    {
        EXPECT_EQ(liveObjectCount(), 0) << "objects of the test program are still alive";
        EXPECT_EQ(runtimeLiveObjectCount(), 0) << "storages or streams are still alive";
        for (const ModuleUsage& module : loadedModuleUsage()) {
            EXPECT_EQ(module.liveObjects, 0u) << "objects of " << module.path << " are still alive";
            EXPECT_EQ(module.locks, 0u) << module.path << " is still locked";
        }
    }
};

} // namespace kf::com::testing
