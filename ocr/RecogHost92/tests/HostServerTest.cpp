// RecogHost92 as a program: its registration, and documents converted through the bus by a host process
// of their own, which ends with its object; an engine that aborts takes only its host process along.
#include "interfaces/ConversionExRemoting.h"
#include "interfaces/IOCRConversion.h"
#include "ocr/RecogHost92/tests/ProgressThread.h"
#include "outside/ocrsdk/testing/OcrSdkTesting.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Files.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/testing/LaunchedServers.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/msg/Message.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <vector>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace kf::ocrsdk::testing;

using kf::testing::ProgressThread;
using R = ProgressThread::Report;

// The busy test prints this number with %08X, which gives Global\ScannerBusy_00005A18. convert
// hands the same number to LoadEngine by default, so the event the test creates and the one the
// host looks for have one name.
constexpr LONG kBusyValue = 0x5A18;

// LoadEngine takes the window as a LONG, so the handle goes through uintptr_t and keeps its low 32
// bits; a handle needing more would not survive the trip.
LONG windowValue(HWND window) { return static_cast<LONG>(reinterpret_cast<std::uintptr_t>(window)); }

const std::string kClassKey = "Software\\Classes\\CLSID\\{A6B8BA2D-F11F-46E6-B1A1-016F790F00C6}";

class HostServer : public ::testing::Test {
protected:
    // Order matters: the remoting and the class have to be registered before a test calls create,
    // and the engine path has to be in the registry before LoadEngine. A failed ASSERT here keeps
    // the test body from running.
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp at once and the test body is not run, so nothing below
        // this line happens without the private bus. TearDown still runs.
        if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        ::unsetenv("KF_DESKLINKOCR_FAULT");
        kf::ocr::registerConversionExRemoting();
        ASSERT_EQ(kf::testing::runProgram({KF_RECOGHOST92, "-RegServer"}), 0);
        // The client never passes the engine's path through the interface; the host, being another
        // process, gets it from this registry value.
        kf::registry::Key::create(HKEY_LOCAL_MACHINE, "Software\\RuriDidi\\PersistentData\\OCRVendor\\SSOCR")
            .writeString("OcrPath", KF_DESKLINKOCR);
        m_work = m_root.path() / "work";
        fs::create_directories(m_work);
        m_page = m_work / "page.bmp";
        writePageFile(m_page, PageFormat::Bmp, kf::devicekit::ColourMode::Grey, {71}, false, 900);
    }
    // The variable belongs to the whole test process. A test that stops at a failed ASSERT after
    // setting a fault would otherwise hand that fault to the next one.
    void TearDown() override { ::unsetenv("KF_DESKLINKOCR_FAULT"); }

    ComPtr<IOCRConversionEx> create()
    {
        ComPtr<IOCRConversionEx> host;
        // CLSCTX_LOCAL_SERVER asks for a server in a process of its own. An ASSERT cannot be used
        // in a function that returns a value, so a failure is recorded and callers must check the
        // pointer for null.
        EXPECT_EQ(CoCreateInstance(CLSID_PP9XGlue, nullptr, CLSCTX_LOCAL_SERVER, IOCRConversionEx::iid, host.putVoid()), S_OK);
        return host;
    }

    // One document through a host process of its own; FinishConversion's answer or the first failure.
    HRESULT convert(const fs::path& page, const fs::path& out, LONG window, LONG busy = kBusyValue)
    {
        // The pointer is local, so the object is released on every return path, also after a
        // failed step.
        auto host = create();
        if (!host) return E_FAIL;
        if (const HRESULT hr = host->LoadEngine(window, static_cast<LONG>(kf::testing::kHostProgressMessage), busy); FAILED(hr))
            return hr;
        if (const HRESULT hr = host->SelectOutputFormat(16); FAILED(hr)) return hr;
        if (const HRESULT hr = host->StartConversion(page.string(), out.string()); FAILED(hr)) return hr;
        return host->FinishConversion();
    }
    // A successful conversion deletes its page, so a test that converts twice needs a second file
    // from here; the seed sets it apart from m_page, which uses 71.
    fs::path writePage(const std::string& name, unsigned seed)
    {
        const fs::path page = m_work / name;
        writePageFile(page, PageFormat::Bmp, kf::devicekit::ColourMode::Grey, {seed}, false, 900);
        return page;
    }

    kf::testing::TempRoot m_root;
    // Members are destroyed in reverse order, so this one goes before m_root: the servers are
    // dealt with while the root folder still exists.
    kf::testing::EndLaunchedServersOnExit m_endServers;
    fs::path m_work;
    fs::path m_page;
};

TEST_F(HostServer, RegistrationWritesTheClassItsAppIdAndTheBridgeCategory)
{
    const auto server = kf::registry::Key::tryOpen(HKEY_LOCAL_MACHINE, kClassKey + "\\LocalServer32");
    ASSERT_TRUE(server);
    EXPECT_EQ(server->readString(""), KF_RECOGHOST92);
    EXPECT_TRUE(kf::registry::Key::tryOpen(HKEY_LOCAL_MACHINE, kClassKey + "\\Implemented Categories\\{BAA2BD31-C581-4B2B-8E1D-FDCA7AD93464}"));
    const auto appId = kf::registry::Key::tryOpen(HKEY_LOCAL_MACHINE, "Software\\Classes\\AppID\\{D2A109C0-CDCF-4B8C-8BA5-CFD7F6A45B98}");
    ASSERT_TRUE(appId);
    EXPECT_EQ(appId->readString(""), "RecogHost92");
    EXPECT_TRUE(kf::registry::Key::tryOpen(HKEY_LOCAL_MACHINE, "Software\\Classes\\AppID\\RecogHost92"));
    // The registry tool shows the class as registered: its server, AppID, type library and category.
    int status = -1;
    const std::string dump = kf::testing::programOutput({KF_KFREG, "dump", "HKLM\\" + kClassKey}, &status);
    ASSERT_EQ(status, 0);
    // Key headers in the dump end in "]", so the entries that start with a backslash match the end
    // of a key's path. The TypeLib entry spans a line break, which ties the default value to that
    // very key.
    for (const char* line : {"@ = REG_SZ \"PP9XGlue Class\"", "\"AppID\" = REG_SZ \"{D2A109C0-CDCF-4B8C-8BA5-CFD7F6A45B98}\"",
                             "\\TypeLib]\n@ = REG_SZ \"{20DB2276-128B-4CC5-8F0A-2ECFAF239481}\"",
                             "\\Implemented Categories\\{BAA2BD31-C581-4B2B-8E1D-FDCA7AD93464}]", "\\LocalServer32]"})
        EXPECT_NE(dump.find(line), std::string::npos) << line << " in\n" << dump;
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID("TrvKF4.OCRGlue.PP9X", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_PP9XGlue);

    // Unregistering here does not disturb the other tests, because SetUp registers the class again
    // for each of them.
    ASSERT_EQ(kf::testing::runProgram({KF_RECOGHOST92, "-UnregServer"}), 0);
    EXPECT_FALSE(kf::registry::Key::tryOpen(HKEY_LOCAL_MACHINE, kClassKey));
}

TEST_F(HostServer, ConvertsADocumentThroughTheBus)
{
    auto host = create();
    ASSERT_TRUE(host);
    LONG priority = 0, types = 0;
    // A preset text shows that the call really replaces the name; an untouched string would still
    // read "before".
    BSTR name = "before";
    ASSERT_EQ(host->GetCapabilities(&priority, &types, &name), S_OK);
    EXPECT_EQ(name, "DeskLink 9.2 OCR");
    // 816 is 16 + 32 + 256 + 512; 16 is the code selected below.
    EXPECT_EQ(types, 816);
    ASSERT_EQ(host->LoadEngine(0, 0, 0), S_OK);
    ASSERT_EQ(host->SelectOutputFormat(16), S_OK);
    const fs::path out = m_work / "out.txt";
    ASSERT_EQ(host->StartConversion(m_page.string(), out.string()), S_OK);
    ASSERT_EQ(host->FinishConversion(), S_OK);
    EXPECT_FALSE(kf::core::readFile(out).empty());
    EXPECT_FALSE(fs::exists(m_page));
}

TEST_F(HostServer, AnEngineThatAbortsEndsOnlyItsHostAndKeepsThePages)
{
    ::setenv("KF_DESKLINKOCR_FAULT", "abort", 1);
    // The fault is in place before this host is created and removed before the next one is, so the
    // first host aborts and the second converts normally.
    auto host = create();
    ASSERT_TRUE(host);
    ASSERT_EQ(host->LoadEngine(0, 0, 0), S_OK);
    const fs::path out = m_work / "out.txt";
    // The engine takes the first page at once, so its end may cut StartConversion's answer already.
    const HRESULT started = host->StartConversion(m_page.string(), out.string());
    // Both branches expect the same code, since the process is gone either way; the race only
    // decides which call notices it.
    if (started == S_OK) EXPECT_EQ(host->FinishConversion(), RPC_E_DISCONNECTED);
    else EXPECT_EQ(started, RPC_E_DISCONNECTED);
    EXPECT_TRUE(fs::exists(m_page));
    EXPECT_FALSE(fs::exists(out));

    ::unsetenv("KF_DESKLINKOCR_FAULT");
    // The page that survived the abort is converted again to the same output path, while the
    // pointer to the dead host is still held. The old object must not get in the way of a new
    // activation.
    auto next = create();
    ASSERT_TRUE(next);
    ASSERT_EQ(next->LoadEngine(0, 0, 0), S_OK);
    ASSERT_EQ(next->SelectOutputFormat(16), S_OK);
    ASSERT_EQ(next->StartConversion(m_page.string(), out.string()), S_OK);
    EXPECT_EQ(next->FinishConversion(), S_OK);
}

TEST_F(HostServer, ProgressCrossesToAWindowOnAnotherThreadOrOnTheCallersOwn)
{
    const fs::path out = m_work / "out.txt";
    {
        ProgressThread window;
        ASSERT_EQ(convert(m_page, out, windowValue(window.window())), S_OK);
        const auto reports = window.reports();
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.front(), (R{OCR_PROGRESS_STAGE, 2}));
        EXPECT_EQ(reports.back(), (R{OCR_PROGRESS_END, 3}));
        // The page report is searched for rather than expected at an index, because the number of
        // reports between the first and the last is not fixed.
        EXPECT_NE(std::find(reports.begin(), reports.end(), R{OCR_PROGRESS_PAGE, 1}), reports.end());
        fs::remove(out);
    }
    // The calling thread's own window: the reports reach it while it waits in the host's calls.
    std::vector<R> reports;
    // No message loop runs in this test, so the handler is called only if the waiting call itself
    // dispatches messages. It then runs on this same thread, which is why the vector needs no
    // lock.
    HWND own = kf::msg::createWindow([&](HWND, std::uint32_t message, WPARAM w, LPARAM l) -> LRESULT {
        if (message == kf::testing::kHostProgressMessage) reports.push_back({w, l});
        return 0;
    });
    // The first conversion deleted m_page, hence a new page.
    ASSERT_EQ(convert(writePage("own.bmp", 72), out, windowValue(own)), S_OK);
    DestroyWindow(own);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), (R{OCR_PROGRESS_END, 3}));
}

TEST_F(HostServer, ACancellingReplyAcrossTheBusFailsTheDocumentAndKeepsThePage)
{
    // Constructed with 1 where the other tests take the default reply; that answer has to travel
    // back over the bus to the host and end the document with E_FAIL.
    ProgressThread window(1);
    const fs::path out = m_work / "out.txt";
    EXPECT_EQ(convert(m_page, out, windowValue(window.window())), E_FAIL);
    EXPECT_TRUE(fs::exists(m_page));
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(HostServer, TheHostIsSilentWhileTheClientHoldsTheBusyEventOfItsNumber)
{
    ProgressThread window;
    char name[64];
    std::snprintf(name, sizeof name, "Global\\ScannerBusy_%08X", static_cast<unsigned>(kBusyValue));
    // Manual-reset and unsignalled, and never set: the event's mere existence keeps the host
    // silent. The handle must stay open for the whole conversion.
    const HANDLE busy = CreateEvent(nullptr, TRUE, FALSE, name);
    ASSERT_NE(busy, 0u);
    const fs::path out = m_work / "out.txt";
    ASSERT_EQ(convert(m_page, out, windowValue(window.window())), S_OK);
    EXPECT_TRUE(window.reports().empty());
    CloseHandle(busy);
    fs::remove(out);
    // The same window is used again. It had recorded nothing so far, so whatever is found below
    // comes from this second conversion.
    ASSERT_EQ(convert(writePage("next.bmp", 73), out, windowValue(window.window())), S_OK);
    const auto reports = window.reports();
    EXPECT_NE(std::find(reports.begin(), reports.end(), R{OCR_PROGRESS_PAGE, 1}), reports.end());
    // Only the kind is compared, since the percentages themselves depend on how recognition
    // proceeds.
    EXPECT_NE(std::find_if(reports.begin(), reports.end(), [](const R& r) { return r.what == OCR_PROGRESS_PERCENT; }), reports.end());
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), (R{OCR_PROGRESS_END, 3}));
}

} // namespace
