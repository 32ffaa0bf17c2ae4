#pragma once
// A test suite with the staged OP16 engine loaded and started once for all its tests (a start reads the
// language data, which takes seconds), and a work folder of each test's own.
#include "outside/ocrsdk/testing/OcrSdkTesting.h"
#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kf::ocrsdk::testing {

class LoadedSdkSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_sdk = new Sdk(op16Folder());
        ASSERT_TRUE(s_sdk->isComplete()) << "the staged OP16 SDK lacks entries";
        ASSERT_EQ(s_sdk->initPlus(nullptr, nullptr), REC_OK);
    }
    static void TearDownTestSuite()
    {
        if (s_sdk && s_sdk->quitPlus) s_sdk->quitPlus();
    }
    void SetUp() override
    {
        m_work = m_root.path() / "work";
        std::filesystem::create_directories(m_work);
    }
    const Sdk& sdk() const { return *s_sdk; }

    kf::testing::TempRoot m_root;
    std::filesystem::path m_work;
    // Kept for the program's life: the engine's libraries stay loaded until it ends.
    inline static Sdk* s_sdk = nullptr;
};

} // namespace kf::ocrsdk::testing
