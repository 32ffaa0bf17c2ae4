// The bridge contract for RecogHost92 as the conversion component meets it: a host process of its own on
// the test bus, driven through the adapter that serves its IOCRConversionEx as IOCRConversion (a fresh
// host per document). The engine is absent while its registry entry is.
#include "interfaces/ConversionExRemoting.h"
#include "interfaces/IOCRConversion.h"
#include "ocr/testing/OcrContractSuite.h"
#include "outside/conversion/ConversionExAdapter.h"
#include "outside/ocrsdk/testing/OcrSdkTesting.h"
#include "platform/core/testing/Programs.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace kf::ocrsdk::testing;
using kf::ocr::testing::OcrBridgeRow;
using kf::ocr::testing::OcrContract;

constexpr const char* kEngineKey = "Software\\RuriDidi\\PersistentData\\OCRVendor\\SSOCR";

void makeEnginePresent() { kf::registry::Key::create(HKEY_LOCAL_MACHINE, kEngineKey).writeString("OcrPath", KF_DESKLINKOCR); }

OcrBridgeRow hostRow()
{
    OcrBridgeRow r;
    r.bridge = "RecogHost92";
    r.clsid = CLSID_PP9XGlue;
    r.name = "DeskLink 9.2 OCR";
    r.priority = 30;
    r.supportedTypes = kOcrTypesDeskLink;
    r.absentResult = E_NOINTERFACE;
    r.nameWhenAbsent = true;
    // The host takes every code and keeps its previous converter for one it has no converter for.
    r.accepts65544 = true;
    r.refusesUnknownCodes = false;
    r.keepsPresetWaitHint = false;
    r.cancelledResult = E_FAIL;
    // The engine starts with the first page when LoadEngine has not started it, and reads each page as it
    // comes.
    r.needsLoadEngine = false;
    r.checksPagesAtStart = false;
    r.setUp = [] {
        if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        kf::ocr::registerConversionExRemoting();
        ASSERT_EQ(kf::testing::runProgram({KF_RECOGHOST92, "-RegServer"}), 0);
        makeEnginePresent();
    };
    r.makeEnginePresent = makeEnginePresent;
    r.makeEngineAbsent = [] { kf::registry::Key::open(HKEY_LOCAL_MACHINE, "Software", KEY_ALL_ACCESS).deleteTree(kEngineKey + 9); };
    r.writePages = [](const fs::path& folder) {
        const fs::path file = folder / "page.bmp";
        writePageFile(file, PageFormat::Bmp, kf::devicekit::ColourMode::Grey, {45}, false, 900);
        return file;
    };
    r.create = [] { return kf::conversion::createOcrBridge(CLSID_PP9XGlue); };
    // The host knows the client's scan only by the number of its busy event.
    r.markBusy = [](HANDLE busy) {
        char name[64];
        std::snprintf(name, sizeof name, "Global\\ScannerBusy_%08X", static_cast<unsigned>(busy));
        return CreateEvent(nullptr, TRUE, TRUE, name);
    };
    return r;
}

INSTANTIATE_TEST_SUITE_P(Hosted, OcrContract, ::testing::Values(hostRow()), kf::ocr::testing::bridgeName);

} // namespace
