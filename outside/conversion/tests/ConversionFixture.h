#pragma once
// The conversion component as its callers use it: registered with kfregsvr under a fresh KEYFOLD_ROOT (with
// the modules a test program asks for beside it) and created through the class table; job pages as the
// scan process leaves them.
#include "interfaces/IKFConversion.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Registrar.h"
#include "platform/com/testing/LeakCheck.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/Bmp.h"
#include "platform/image/testing/ImageTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace kf::conversion::testing {

// Page i of a job: colour, grey and black-and-white in turn, each a little wider than the one before, so a
// page in the wrong place shows.
inline kf::image::Bitmap makeJobPage(int i, double dpi = 150)
{
    const int width = 160 + 8 * i;
    const int height = 220;
    switch (i % 3) {
    case 0: return kf::image::testing::makePage(width, height, dpi, true);
    case 1: return kf::image::testing::makePage(width, height, dpi, false);
    default: return kf::image::testing::makeBitonalPage(width, height, dpi);
    }
}

class ConversionFixture : public kf::com::testing::LeakCheckedTest {
protected:
    // The modules registered before the component is created: the component's own, and the others given.
    explicit ConversionFixture(std::vector<std::string> alsoRegistered = {}) : m_alsoRegistered(std::move(alsoRegistered)) {}

    void SetUp() override
    {
        std::vector<std::string> modules{KF_CONVERSION_MODULE};
        modules.insert(modules.end(), m_alsoRegistered.begin(), m_alsoRegistered.end());
        for (const auto& module : modules) {
            ASSERT_EQ(kf::com::runRegistrar({module}), 0);
        }
        ASSERT_EQ(CoCreateInstance(CLSID_KFConversion, nullptr, CLSCTX_ALL, IKFConversion::iid, m_conversion.putVoid()), S_OK);
    }

    std::filesystem::path folder(const std::string& name) const
    {
        const std::filesystem::path path = m_root.path() / name;
        std::filesystem::create_directories(path);
        return path;
    }

    // Page files as the scan process leaves them: bottom-up BMPs named by the default page template.
    static std::vector<std::filesystem::path> writePages(const std::filesystem::path& folder, int count, double dpi = 150)
    {
        std::vector<std::filesystem::path> pages;
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "~KF7Q2XI%03d.bmp", i + 1);
            pages.push_back(folder / name);
            kf::image::writeBmp(pages.back(), makeJobPage(i, dpi));
        }
        return pages;
    }

    // Every file in folder, hidden ones included, sorted.
    static std::vector<std::string> contents(const std::filesystem::path& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    HRESULT convert(const std::filesystem::path& page, std::filesystem::path* output)
    {
        BSTR out = "not cleared";
        const HRESULT hr = m_conversion->ConvertPage(page.string(), &out);
        *output = out;
        return hr;
    }

    kf::testing::TempRoot m_root;
    ComPtr<IKFConversion> m_conversion;

private:
    std::vector<std::string> m_alsoRegistered;
};

} // namespace kf::conversion::testing
