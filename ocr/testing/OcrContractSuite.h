#pragma once
// The contract test suite of the OCR bridges: one parameterised GoogleTest suite, OcrContract, that a
// bridge's tests instantiate with the bridge's row of the capability table and the hooks that set up its
// engine:
//
//   INSTANTIATE_TEST_SUITE_P(RecogKit16, OcrContract, ::testing::Values(kf::ocr::testing::OcrBridgeRow{...}),
//                            kf::ocr::testing::bridgeName);
//
// It covers the calling order, the capability answers with the engine present and absent, the format
// codes SelectOutputFormat takes, silence without a window or while the scanner is busy, a cancelling
// reply, a preset wait hint, and that no output follows any failure.
#include "interfaces/IOCRConversion.h"
#include "platform/com/ComPtr.h"
#include "platform/kobj/KernelObjects.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

namespace kf::ocr::testing {

struct OcrBridgeRow {
    const char* bridge = "";          // deliverable name, also the instantiation's name
    CLSID clsid{};
    // The capability row.
    const char* name = "";
    LONG priority = 0;
    LONG supportedTypes = 0;
    HRESULT absentResult = E_NOTIMPL;
    bool nameWhenAbsent = false;
    // SelectOutputFormat: whether 65544 is taken, and whether a code outside the table fails.
    bool accepts65544 = false;
    // Whether the engine behind the bridge writes the searchable PDF (1024) and the text PDF (2048):
    // a bridge refuses a format its engine cannot write.
    bool writesSearchablePdf = true;
    bool writesTextPdf = true;
    bool refusesUnknownCodes = true;
    // GetWaitHint leaves a preset value untouched (else it writes its own estimate).
    bool keepsPresetWaitHint = false;
    // After a cancelling reply FinishConversion answers this (and writes nothing).
    HRESULT cancelledResult = E_UNEXPECTED;

    // Run before each test (under a fresh KEYFOLD_ROOT): register the bridge and what it needs.
    std::function<void()> setUp;
    // Make the engine present or absent for the objects created after the call.
    std::function<void()> makeEnginePresent;
    std::function<void()> makeEngineAbsent;
    // Writes a page image file of two pages with text into the folder and answers its path. Called for each
    // document, since a bridge may delete its pages once the document is written.
    std::function<std::filesystem::path(const std::filesystem::path& folder)> writePages;
    // Whether StartConversion needs LoadEngine and a format first, and refuses an unreadable page itself
    // (else the page is refused by FinishConversion, whose engine reads the pages as they come).
    bool needsLoadEngine = true;
    bool checksPagesAtStart = true;
    // Optional: how a client gets the bridge (by default the class table's object for clsid).
    std::function<ComPtr<IOCRConversion>()> create;
    // Optional, for a bridge that knows the busy event only by its number: makes the scanner busy for
    // that number too, answering a handle that ends it when closed.
    std::function<HANDLE(HANDLE busyEvent)> markBusy;
};

// Rows print as their bridge name.
void PrintTo(const OcrBridgeRow& row, std::ostream* os);
// The instantiation's test name: the row's bridge name.
std::string bridgeName(const ::testing::TestParamInfo<OcrBridgeRow>& info);

class OcrContract : public ::testing::TestWithParam<OcrBridgeRow> {
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace kf::ocr::testing
