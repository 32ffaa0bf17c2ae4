// The real JobRunner across processes on the private bus: the test plays the tray program's part, with a
// real settings store and the virtual scanner behind a recording wrapper that journals the commands that
// hold and release the device.
#include "interfaces/IKFTDevice.h"
#include "interfaces/IKeyfoldConfig.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/Registrar.h"
#include "platform/core/HResult.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/DataFile.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "scan/tests/ScanTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kf::scan::testing {
namespace {

// Runs whole scan jobs in a JobRunner process of their own and judges them from three sides: the
// values Scan hands back, the calls the sink received, and the journal the recording scanner
// wrote. SetUp registers the modules, describes the device in files and stores the settings that
// the job will look up by scanner name. A test then calls scan() with a button index and reads
// journal() afterwards. The order in SetUp matters, because the settings store can only be created
// by its ProgID once its module is registered.
constexpr GUID kRecordingScanner = makeGuid("5B0C1A7E-3D2F-4E6A-9B8C-7D6E5F4A3B21");
constexpr const char* kHw = "Desk Scanner";

// The initial values match no outcome the tests expect, so an out-parameter that the job never
// wrote fails its comparison instead of passing as a zero or an empty text.
struct Outs {
    HRESULT hr = E_UNEXPECTED;
    DWORD status = 0xA5A5A5A5;
    DWORD conversionError = 0xA5A5A5A5;
    std::string text = "untouched";
};

class JobRunnerProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so without the bus no test
        // reaches the activation in scan().
        if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        registerKF4ScanRemoting();
        ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE, KF_SHARED_SETTINGS_MODULE, KF_CONVERSION_MODULE}), 0);
        // The program registers itself as a local server here; the CLSCTX_LOCAL_SERVER activation
        // in scan() depends on it.
        ASSERT_EQ(kf::testing::runProgram({jobRunnerProgram(), "-RegServer"}), 0);
        // One fresh id ties the pieces together: it names the .ini file, stands in it as ClassId,
        // and is what the recording scanner's "inner" file points to.
        const GUID virtualClass = GUID::create();
        const auto common = kf::core::folderPath(kf::core::Folder::CommonAppData);
        kf::testing::writeTestFile(common / "VirtualScanners" / (virtualClass.toString() + ".ini"),
                                   "[Device]\nClassId=" + virtualClass.toString() + "\nName=Desk Scanner\nButtons=Scan,Copy\n"
                                   "[Scan]\nResolution=50\nPageWidth=2000\nPageHeight=3000\n");
        kf::testing::writeTestFile(common / "RecordingScanner" / "inner", virtualClass.toString() + "\n");
        ASSERT_EQ(kf::com::runRegistrar({KF_VIRTUAL_SCANNER_MODULE, KF_RECORDING_SCANNER_MODULE}), 0);
        m_journal = common / "RecordingScanner" / "journal";

        CLSID storeClass{};
        ASSERT_EQ(CLSIDFromProgID(kKeyfoldConfigIndependentProgId, &storeClass), S_OK);
        ComPtr<IKeyfoldConfig> store;
        ASSERT_EQ(CoCreateInstance(storeClass, nullptr, CLSCTX_INPROC_SERVER, IID_IKeyfoldConfig, store.putVoid()), S_OK);
        _KFCONFIG config{};
        kf::core::copyToField(config.keyname, "Office");
        kf::core::copyToField(config.name, "Office");
        config.DataType = KFCNFGMODE_COLOR;
        config.Xresolution = config.Yresolution = 50;
        config.PageWidth = 2000;
        config.PageHeight = 3000;
        config.ScanHardware = KFSCANHRDW_FLATBED;
        ASSERT_EQ(store->StoreConfigInfo(kHw, &config), S_OK);
        // The job finds its settings through matching names: button 0 in the .ini is "Scan", which
        // is this event's key, and the event's config "Office" is the key of the configuration
        // stored above. "Copy", button 1, deliberately gets no event.
        _KFEVENT event{};
        kf::core::copyToField(event.keyname, "Scan");
        kf::core::copyToField(event.name, "Scan");
        kf::core::copyToField(event.config, "Office");
        event.transfer = KFTRANSFER_JPG;
        ASSERT_EQ(store->StoreEventInfo(kHw, &event), S_OK);
    }

    // One job in a JobRunner of its own, as the tray's scan thread runs it.
    Outs scan(DWORD eventId, RecordingScanSink& sink)
    {
        Outs outs;
        ComPtr<IKF4Scan> job;
        outs.hr = CoCreateInstance(CLSID_KF4Scan, nullptr, CLSCTX_LOCAL_SERVER, IKF4Scan::iid, job.putVoid());
        if (FAILED(outs.hr)) return outs;
        // The class passed is the recording wrapper's, not the virtual scanner's, so the commands
        // sent to the device go through the journal.
        outs.hr = job->Scan(kRecordingScanner, "Desk", kHw, eventId, "", &sink, &outs.conversionError, &outs.text, &outs.status);
        return outs;
    }

    // Gives one command per line in the order written. A journal that does not exist gives an
    // empty list, because the stream fails to open and the loop ends at once; a job that never
    // touched the device therefore reads as empty.
    std::vector<std::string> journal() const
    {
        std::vector<std::string> lines;
        std::ifstream file(m_journal);
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        return lines;
    }

    // The documents a job writes are searched for beneath this root.
    kf::testing::TempRoot m_root;
    std::filesystem::path m_journal;
};

TEST_F(JobRunnerProcess, AButtonWithoutEventProfileAnswersInvalidArgumentWithTheSystemText)
{
    const auto sink = RecordingScanSink::make();
    const Outs outs = scan(1, *sink); // "Copy" has no profile
    // The refusal travels in the status, while the call itself succeeds; a failing hr would mean
    // that the job could not be started or reached.
    ASSERT_EQ(outs.hr, S_OK);
    EXPECT_EQ(outs.status, static_cast<DWORD>(E_INVALIDARG));
    EXPECT_EQ(outs.text, kf::core::messageForHResult(E_INVALIDARG));
    EXPECT_EQ(outs.conversionError, 0u);
    EXPECT_TRUE(journal().empty()) << "the device was never held";
}

TEST_F(JobRunnerProcess, AValidJobScansItsSheetAndItsPageWorkerConvertsIt)
{
    const auto sink = RecordingScanSink::make();
    const Outs outs = scan(0, *sink);
    ASSERT_EQ(outs.hr, S_OK);
    EXPECT_EQ(outs.status, 0u) << outs.text;
    EXPECT_EQ(outs.text, "");
    EXPECT_EQ(outs.conversionError, 0u);
    EXPECT_EQ(journal(), (std::vector<std::string>{"2301000", "230100c", "2301001"})) << "begin job, the sheet, end job";
    const auto calls = sink->calls();
    // Guards front() and back(), which must not be called on an empty list. Only the first and
    // last calls are pinned, so progress reports between them may vary.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), (SinkCall{"AddStatusNow4", 0x33330000, 60, 3041, "Desk", 0}));
    EXPECT_EQ(calls.back(), (SinkCall{"UpdateStatus", 0x77, 1, 0, "", 0}));
    // The event names no link: its one JPEG document stays where the worker wrote it.
    std::vector<std::filesystem::path> documents;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_root.path()))
        if (entry.path().extension() == ".jpg") documents.push_back(entry.path());
    // Stops the test before documents[0] is used on an empty list, and also catches a job that
    // wrote its page twice.
    ASSERT_EQ(documents.size(), 1u);
    std::ifstream document(documents[0], std::ios::binary);
    // Zeroed so that a file shorter than two bytes compares as zeros. FF D8 opens every JPEG
    // stream, so the check proves a real conversion and not just the file extension.
    char magic[2] = {};
    document.read(magic, 2);
    EXPECT_EQ(std::string(magic, 2), "\xFF\xD8") << documents[0];
}

} // namespace
} // namespace kf::scan::testing
