// The bridge contract for RecogBridge14, RecogBridge15 and RecogBridge12, registered as plug-ins with
// kfregsvr and driving OmniPage stand-in processes on the test bus. The engine is absent while the
// stand-in's application classes are unregistered.
#include "interfaces/OmniPageAutomation.h"
#include "ocr/testing/OcrContractSuite.h"
#include "outside/ocrsdk/testing/OcrSdkTesting.h"
#include "platform/com/Registrar.h"
#include "platform/core/testing/Programs.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace kf::ocrsdk::testing;
using kf::ocr::testing::OcrBridgeRow;
using kf::ocr::testing::OcrContract;

void standIn(const char* registration) { ASSERT_EQ(kf::testing::runProgram({KF_OMNIPAGE_STANDIN, registration}), 0); }

void setUp()
{
    if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
    kf::ocr::registerOmniPageRemoting();
    ASSERT_EQ(kf::com::runRegistrar({KF_RECOGBRIDGE14, KF_RECOGBRIDGE15, KF_RECOGBRIDGE12}), 0);
    standIn("-RegServer");
    // OmniPage 15's agent has run for this user already.
    for (int i = 0; i < 14; ++i)
        kf::registry::Key::create(HKEY_CURRENT_USER, "Software\\RuriDidi\\OmniPage15.0\\Key" + std::to_string(i));
}

fs::path writeTwoPages(const fs::path& folder)
{
    const fs::path file = folder / "two.tif";
    writePageFile(file, PageFormat::Group4Tiff, kf::devicekit::ColourMode::Bitonal, {43, 44}, false, 900);
    return file;
}

OcrBridgeRow row(const char* bridge, const CLSID& clsid, const char* name, LONG priority, HRESULT absent, bool refusesUnknown,
                 HRESULT cancelled)
{
    OcrBridgeRow r;
    r.bridge = bridge;
    r.clsid = clsid;
    r.name = name;
    r.priority = priority;
    r.supportedTypes = kOcrTypesOmniPage;
    r.absentResult = absent;
    r.nameWhenAbsent = true;
    // OmniPage 14 and 12 keep the previous converter for a code without one; OmniPage 15 refuses it.
    r.accepts65544 = !refusesUnknown;
    r.refusesUnknownCodes = refusesUnknown;
    r.keepsPresetWaitHint = false;
    r.cancelledResult = cancelled;
    r.setUp = setUp;
    r.makeEnginePresent = [] { standIn("-RegServer"); };
    r.makeEngineAbsent = [] { standIn("-UnregServer"); };
    r.writePages = writeTwoPages;
    return r;
}

// OmniPage 14's bridge recognises each page as StartConversion hands it over, so a cancel stops that call
// (E_UNEXPECTED); its FinishConversion then finds no page to export (E_FAIL).
INSTANTIATE_TEST_SUITE_P(OmniPageBridges, OcrContract,
                         ::testing::Values(row("RecogBridge14", CLSID_OP14Glue, "OmniPage Pro 14.0", 160, E_NOTIMPL, false, E_FAIL),
                                           row("RecogBridge15", CLSID_OP15Glue, "OmniPage Pro 15.0", 200, E_NOTIMPL, true, E_UNEXPECTED),
                                           row("RecogBridge12", CLSID_OP12Glue, "OmniPage Pro", 100, E_NOINTERFACE, false, E_UNEXPECTED)),
                         kf::ocr::testing::bridgeName);

} // namespace
