// KF4Scan in-process: Scan's contract with its caller and the user window's forwarding, with the caller's
// sink called directly.
#include "interfaces/ScanStatus.h"
#include "platform/core/HResult.h"
#include "platform/core/testing/TempRoot.h"
#include "scan/CKF4Scan.h"
#include "scan/RunScanJob.h"
#include "scan/tests/ScanTestSupport.h"
#include "shared/ResourceStrings.h"

#include <gtest/gtest.h>

using namespace kf::scan;
using namespace kf::scan::testing;

namespace {

// Calls CKF4Scan directly in the test's process and gives it a job body of the test's choosing, so
// the contract around a job can be checked without a device. runScan builds the object and a sink,
// calls Scan and returns the out-parameters; the body runs inside that call. The tests check how a
// job's outcome, a refusal and an escaped exception reach the caller, and how status messages
// travel from the user window or the job to the sink. Out-parameters start with the untouched
// values, so a refusal can be seen to write nothing.
constexpr DWORD kUntouched = 0xA5A5A5A5;
const std::string kUntouchedText = "untouched";

// Serves both as the result of a call and as the expected value in the tables, where the order is
// hr, status, conversion error, text.
struct Outs {
    HRESULT hr = E_UNEXPECTED;
    DWORD status = kUntouched;
    DWORD conversionError = kUntouched;
    BSTR text = kUntouchedText;
};

// OnlyUnknown is an object that does not offer IKF4ScanEvents, which tells a wrong sink apart from
// a missing one.
enum class SinkKind { Recording, OnlyUnknown, None };

// A test that wants to look at the calls afterwards passes its own sink; otherwise one is made
// here and dropped with the call.
Outs runScan(const JobBody& body, SinkKind sinkKind = SinkKind::Recording, ComPtr<RecordingScanSink> sink = {})
{
    auto scan = CKF4Scan::make(body);
    if (!sink) sink = RecordingScanSink::make();
    const auto unrelated = UnrelatedObject::make();
    // A plain pointer that owns nothing; sink and unrelated keep their objects alive until Scan
    // has returned.
    IUnknown* events = sinkKind == SinkKind::Recording ? static_cast<IUnknown*>(sink.get())
                       : sinkKind == SinkKind::OnlyUnknown ? static_cast<IUnknown*>(unrelated.get())
                                                           : nullptr;
    Outs outs;
    outs.hr = scan->Scan(makeGuid("1E2D3C4B-5A69-7887-96A5-B4C3D2E1F001"), "Velkin", "Velkin 612 #2", 0xFFFE,
                         "Event 3", events, &outs.conversionError, &outs.text, &outs.status);
    return outs;
}

class KF4Scan : public ::testing::Test {
protected:
    // The cancel text is looked up in JobRunner's string table, so the module has to be chosen
    // before a job runs.
    void SetUp() override { kf::shared::SetResourceModule("JobRunner"); }
    kf::testing::TempRoot m_root;
};

} // namespace

TEST_F(KF4Scan, AnswersTheJobOutcomeOrRefusesWithoutAJob)
{
    // The marker is replaced by the scanner's short name, so the cancelled row expects 'Velkin'
    // and not the friendly name "Velkin 612 #2".
    const std::string cancelText = "'%1!s!': User cancelled scan ...";
    ASSERT_EQ(kf::shared::LoadResourceString(3003), cancelText) << "fixture: JobRunner's staged string table";
    struct Case {
        const char* why;
        SinkKind sink;
        DWORD status, conversionError;  // what the body leaves
        const char* text;
        HRESULT hr;
        Outs expected;
    };
    // For the cancel code 0xC0000014 the body's conversion error 8 becomes 0 and its text is
    // replaced. 0xC1000014 differs in a single bit and must pass through unchanged, so the code
    // has to be compared in full. The last two rows are refused before a job exists, and their
    // outs keep the untouched values.
    const Case cases[] = {
        {"a failed job answers S_OK with its outcome", SinkKind::Recording, 0x80210002, 3, "jam", S_OK,
         {S_OK, 0x80210002, 3, "jam"}},
        {"a successful job", SinkKind::Recording, 0, 0, "", S_OK, {S_OK, 0, 0, ""}},
        {"a cancelled job has no conversion error and the cancel text naming the scanner, whatever was set before",
         SinkKind::Recording, 0xC0000014, 8, "device said no", S_OK,
         {S_OK, 0xC0000014, 0, "'Velkin': User cancelled scan ..."}},
        {"bit 0x01000000 set is not the cancel code", SinkKind::Recording, 0xC1000014, 8, "other", S_OK,
         {S_OK, 0xC1000014, 8, "other"}},
        {"a sink without IKF4ScanEvents: E_FAIL, no job, no outs", SinkKind::OnlyUnknown, 0, 0, "", E_FAIL,
         {E_FAIL, kUntouched, kUntouched, kUntouchedText}},
        {"no sink: E_POINTER, no job, no outs", SinkKind::None, 0, 0, "", E_POINTER,
         {E_POINTER, kUntouched, kUntouched, kUntouchedText}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        bool ran = false;
        const auto outs = runScan(
            [&](ScanJob& job) {
                ran = true;
                job.status = c.status;
                job.conversionError = c.conversionError;
                job.errorText = c.text;
            },
            c.sink);
        EXPECT_EQ(outs.hr, c.expected.hr);
        EXPECT_EQ(outs.status, c.expected.status);
        EXPECT_EQ(outs.conversionError, c.expected.conversionError);
        EXPECT_EQ(outs.text, c.expected.text);
        // Ties the body to the result: it must have run when Scan succeeded and must not have run
        // when Scan refused.
        EXPECT_EQ(ran, SUCCEEDED(c.hr));
    }
}

TEST_F(KF4Scan, HandsTheJobItsArgumentsAndSkipsNullOuts)
{
    ScanJob* seen = nullptr;
    GUID deviceClass{};
    std::string names;
    auto scan = CKF4Scan::make([&](ScanJob& job) {
        seen = &job;
        deviceClass = job.deviceClass;
        names = job.shortName + "|" + job.friendlyName + "|" + job.eventName + "|" + std::to_string(job.eventId);
        // The cancel code makes Scan replace the text and the conversion error, so the null
        // out-parameters are tried on the path that has the most to write.
        job.status = 0xC0000014;
    });
    const auto sink = RecordingScanSink::make();
    const GUID device = makeGuid("1E2D3C4B-5A69-7887-96A5-B4C3D2E1F001");
    EXPECT_EQ(scan->Scan(device, "Velkin", "Velkin 612 #2", 0xFFFF, "Event 3", sink.get(), nullptr, nullptr, nullptr), S_OK);
    // The body works on the job that belongs to the scan object, not on a copy, so what it sets is
    // what Scan reports.
    EXPECT_EQ(seen, &scan->job());
    EXPECT_EQ(deviceClass, device);
    EXPECT_EQ(names, "Velkin|Velkin 612 #2|Event 3|65535");
    DWORD status = 0;
    EXPECT_EQ(scan->Scan(device, "Velkin", "", 1, "", sink.get(), nullptr, nullptr, &status), S_OK) << "only one out";
    EXPECT_EQ(status, 0xC0000014u);
}

TEST_F(KF4Scan, JobStartsWithItsDocumentedValues)
{
    // The empty body is never called here; the values are those the job has before any Scan.
    auto scan = CKF4Scan::make(JobBody{});
    const ScanJob& job = scan->job();
    EXPECT_EQ(job.blankPageSensitivity, 100u);
    EXPECT_EQ(job.minimumPageWidth, 3500u);
    EXPECT_EQ(job.minimumPageHeight, 2000u);
    EXPECT_TRUE(job.checksUniqueNames);
    EXPECT_FALSE(job.isScanning || job.isAbandoned || job.isRetrying || job.removesBlankPages);
    ASSERT_NE(job.workerProgressEvent, 0u);
    EXPECT_EQ(WaitForSingleObject(job.workerProgressEvent, 0), WAIT_TIMEOUT) << "created not signalled";
    EXPECT_EQ(SetEvent(job.workerProgressEvent), TRUE);
    // The first wait succeeds and uses up the signal, so the wait after it times out. The timeout
    // of 0 only polls, so nothing here can hang.
    EXPECT_EQ(WaitForSingleObject(job.workerProgressEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(job.workerProgressEvent, 0), WAIT_TIMEOUT) << "auto reset";
}

TEST_F(KF4Scan, BodyFailuresBecomeTheOutcome)
{
    struct Case {
        const char* why;
        JobBody body;
        DWORD status;
        std::string textPart;
    };
    // No exception leaves Scan. A component error keeps its own code as the status, while any
    // other library exception has none to give and becomes E_FAIL; in both cases the message goes
    // into the text. The first row runs the real driver with a device class that is not
    // registered.
    const Case cases[] = {
        {"the driver, for a device class nobody registered", &RunScanJob, static_cast<DWORD>(REGDB_E_CLASSNOTREG),
         kf::core::messageForHResult(REGDB_E_CLASSNOTREG)},
        {"a component failure escaping the body",
         [](ScanJob&) { throw kf::core::HResultError(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), "opening the device"); },
         static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)), "opening the device"},
        {"a library failure escaping the body", [](ScanJob&) { throw std::runtime_error("out of range"); },
         static_cast<DWORD>(E_FAIL), "out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto outs = runScan(c.body);
        EXPECT_EQ(outs.hr, S_OK) << "Scan itself does not fail once the job has started";
        EXPECT_EQ(outs.status, c.status);
        // Searches for a part only, because the text may carry more than the message that was
        // thrown.
        EXPECT_NE(outs.text.find(c.textPart), std::string::npos) << outs.text;
    }
}

TEST_F(KF4Scan, UserWindowForwardsConversionStatusToTheSink)
{
    struct Case {
        const char* why;
        WPARAM code;
        LPARAM value;
        std::optional<DWORD> kind;  // the UpdateStatus the sink gets
        LRESULT answer;
    };
    // Only code 2 hands the sink's answer back to the sender: 42 comes back with the offset that
    // the recording sink adds. The other forwarded codes answer 0 although the sink was called,
    // and codes 0 and 5 do not reach it.
    const Case cases[] = {
        {"code 1: conversion progress, no answer", 1, 7, kStatusConversion1, 0},
        {"code 2: OCR percent, the sink's answer returns", 2, 42, kStatusOcrPercent, 42 + RecordingScanSink::kAnswerOffset},
        {"code 3", 3, 9, kStatusConversion3, 0},
        {"code 4", 4, 0, kStatusConversion4, 0},
        {"code 5 reaches nobody", 5, 11, std::nullopt, 0},
        {"code 0 reaches nobody", 0, 11, std::nullopt, 0},
    };
    const auto sink = RecordingScanSink::make();
    std::vector<LRESULT> answers;
    HWND window = nullptr;
    const auto outs = runScan(
        [&](ScanJob& job) {
            window = job.userWindow;
            // Sent from inside the body because the window exists only while the job runs; the
            // answers are kept and judged after Scan has returned.
            for (const auto& c : cases) answers.push_back(SendMessage(job.userWindow, WM_CONVERSION_STATUS, c.code, c.value));
        },
        SinkKind::Recording, sink);
    ASSERT_EQ(outs.hr, S_OK);
    ASSERT_NE(window, nullptr) << "the user window exists while the job runs";
    EXPECT_FALSE(IsWindow(window)) << "and is gone once Scan has answered";

    std::vector<SinkCall> expected;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].why);
        EXPECT_EQ(answers[i], cases[i].answer);
        // Rows without a kind add nothing, so comparing the whole list also shows that the unknown
        // codes caused no call and that the order was kept.
        if (cases[i].kind) expected.push_back({"UpdateStatus", *cases[i].kind, static_cast<DWORD>(cases[i].value), 0, {}, 0});
    }
    EXPECT_EQ(sink->calls(), expected);
}

TEST_F(KF4Scan, RefusedSinkCallsLeaveTheJobRunning)
{
    const auto sink = RecordingScanSink::make();
    // Starts at 1 so that the 0 expected below must come from the refused call.
    DWORD refusedAnswer = 1;
    const auto outs = runScan(
        [&](ScanJob& job) {
            // An address-sized value of an address-reading kind: the tray refuses it.
            refusedAnswer = job.updateStatus(kStatusProgress, 0xDEADBEEF);
            job.updateStatus(kStatusFailure, 5);
            job.addStatus(kStatusProgress, 4, 3013, job.shortName);
            job.updateStatus(kAcquisitionPass, 1);
            // Set last, so finding this status in the result shows that the body ran to its end
            // after the refusal.
            job.status = 0x80210003;
        },
        SinkKind::Recording, sink);
    EXPECT_EQ(outs.hr, S_OK);
    EXPECT_EQ(outs.status, 0x80210003u);
    EXPECT_EQ(refusedAnswer, 0u) << "a refused call answers nothing";
    // The refused call is in the list too: it did reach the sink, and the calls after it were
    // still delivered in order.
    const std::vector<SinkCall> expected{
        {"UpdateStatus", kStatusProgress, 0xDEADBEEF, 0, {}, 0},
        {"UpdateStatus", kStatusFailure, 5, 0, {}, 0},
        {"AddStatusNow4", kStatusProgress, 4, 3013, "Velkin", 0},
        {"UpdateStatus", kAcquisitionPass, 1, 0, {}, 0},
    };
    EXPECT_EQ(sink->calls(), expected);
}
