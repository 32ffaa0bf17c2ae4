// Every method of ITrayHandler and IHardwareStatus through its registered remoting: the caller's values
// are written as a proxy writes them, the server side reads them and calls a real object, and the answer
// is read back into the caller's variables, as they travel over the bus.
#include "interfaces/IHardwareStatus.h"
#include "interfaces/ITrayHandler.h"
#include "platform/com/ComObject.h"
#include "platform/ipc/testing/RoundTrip.h"
#include "platform/msg/Message.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kf::ipc::testing::roundTrip;

// Records each call as text and answers fixed out-values.
class RecordingHandler final : public kf::com::ComObject<RecordingHandler, ITrayHandler> {
public:
    // Collects one entry per call, each closed by ";", over the whole life of the object. Nothing
    // clears it, so the test compares the complete text once at its end, and that comparison
    // covers order, repeats and omissions as well as values.
    std::string calls;
    HRESULT Initialize(LONG Address) override { return note("Initialize " + std::to_string(Address)); }
    HRESULT UnInitialize() override { return note("UnInitialize"); }
    HRESULT RefreshHardware(LONG DeviceCount) override { return note("RefreshHardware " + std::to_string(DeviceCount)); }
    HRESULT EventNotification(const BSTR& eventstr, LONG* handled) override
    {
        // The incoming value has to be noted before the next statement overwrites it. With 7 sent,
        // the log ends in "7" while the caller gets 1 back, so the two directions are checked
        // separately.
        note("EventNotification " + eventstr + " " + std::to_string(*handled));
        *handled = 1;
        return S_OK;
    }
    HRESULT SetActiveEvent(LONG event) override { return note("SetActiveEvent " + std::to_string(event)); }
    HRESULT RefreshEventConfig(LONG event) override { return note("RefreshEventConfig " + std::to_string(event)); }
    HRESULT HardwareLock(const BSTR& hw, const BSTR& usr, DWORD cookie, LONG Address) override
    {
        return note("HardwareLock " + hw + " " + usr + " " + std::to_string(cookie) + " " + std::to_string(Address));
    }
    HRESULT HardwareRelease(const BSTR& hw) override { return note("HardwareRelease " + hw); }
    HRESULT LocalHardwareLock(const BSTR& hw, const BSTR& usr) override { return note("LocalHardwareLock " + hw + " " + usr); }
    HRESULT LocalHardwareRelease(const BSTR& hw) override { return note("LocalHardwareRelease " + hw); }
    HRESULT GetHardwareInfo(LONG index, BSTR* descr, LONG* flags) override
    {
        // Logs only whether descr is null, because its incoming text is not part of this call's
        // contract with the test. The entry is written before the index check, so a rejected index
        // still leaves a trace in calls.
        note("GetHardwareInfo " + std::to_string(index) + (descr ? " descr" : " null"));
        *flags = 0x109;
        // Any index but 0 fails here, after flags has been set but before descr is touched. Index
        // 3 therefore gives the test a call that reaches the object and still answers with an
        // error.
        if (index != 0) return E_INVALIDARG;
        if (descr) *descr = "host\\{00000000-0000-0000-0000-000000000001}\\Scanner #1\\Scan#1\\Unknown User";
        return S_OK;
    }
    HRESULT GetCount(LONG* count) override
    {
        *count = 3;
        return note("GetCount");
    }
    // The handle is logged by category through windowText, not by number, since the value that
    // arrives need not equal the one the caller passed.
    HRESULT GetActiveHardware(HWND hWnd, LONG* index) override
    {
        *index = -1;
        return note("GetActiveHardware " + windowText(hWnd));
    }
    HRESULT ScanQ60Target(HWND hWnd, LONG MsgId, LONG Resolution, LONG xSize, LONG ySize) override
    {
        note("ScanQ60Target " + windowText(hWnd) + " " + std::to_string(MsgId) + " " +
             std::to_string(Resolution) + " " + std::to_string(xSize) + " " + std::to_string(ySize));
        // Returns an error on purpose, after the arguments have been noted. It shows that a
        // failing HRESULT travels back as it is and that the arguments of such a call still
        // arrive.
        return E_NOTIMPL;
    }
    HRESULT GetInteractiveUserSID(BSTR* iSID) override
    {
        // Reads the caller's text before replacing it. The log then shows what came in ("given")
        // and the caller's variable shows what went out.
        note("GetInteractiveUserSID " + *iSID);
        *iSID = "S-1-5-21-1-2-3-1000";
        return S_OK;
    }

private:
    // Tests for null first, so that isForeignWindow is asked only about a real handle value. The
    // three words returned are what the expected log contains for window arguments.
    static std::string windowText(HWND window)
    {
        if (!window) return "null";
        return kf::msg::isForeignWindow(window) ? "foreign" : "local";
    }
    // Answers S_OK so that a method with no out-values can record and return in a single
    // statement. Methods that need another result ignore this one and return their own.
    HRESULT note(const std::string& call)
    {
        calls += call + ";";
        return S_OK;
    }
};

TEST(TrayHandlerRemoting, EveryMethodCarriesItsArgumentsAndAnswers)
{
    // Each test registers what it needs, so it can also run alone. TrayRemoting below registers
    // the same interface again, so the function has to tolerate a second call in one process.
    registerTrayHandlerRemoting();
    auto handler = RecordingHandler::make();
    ITrayHandler* h = handler.get();
    auto* window = reinterpret_cast<HWND>(std::uintptr_t{0x1234});

    // The log holds decimal text, so 0x0100007F shows up there as 16777343.
    EXPECT_EQ(roundTrip<&ITrayHandler::Initialize>("Initialize", h, LONG{0x0100007F}), S_OK);
    EXPECT_EQ(roundTrip<&ITrayHandler::UnInitialize>("UnInitialize", h), S_OK);
    EXPECT_EQ(roundTrip<&ITrayHandler::RefreshHardware>("RefreshHardware", h, LONG{-5}), S_OK);
    // Starts at a value other than the handler's answer of 1; otherwise the check after the call
    // would pass even if nothing came back.
    LONG handled = 7;
    EXPECT_EQ(roundTrip<&ITrayHandler::EventNotification>("EventNotification", h, BSTR("{dev}!SIMPLEX"), &handled), S_OK);
    EXPECT_EQ(handled, 1) << "in/out value comes back";
    EXPECT_EQ(roundTrip<&ITrayHandler::SetActiveEvent>("SetActiveEvent", h, LONG{4}), S_OK);
    // 0xFFFF must arrive as 65535. If it were narrowed to a signed 16-bit number on the way, the
    // log would show -1.
    EXPECT_EQ(roundTrip<&ITrayHandler::RefreshEventConfig>("RefreshEventConfig", h, LONG{0xFFFF}), S_OK);
    // The last two arguments have the same 32 bits but different signedness: the cookie must be
    // logged as 4294967295 and the address as -1. The two texts differ, so swapping them would
    // show as well.
    EXPECT_EQ(roundTrip<&ITrayHandler::HardwareLock>("HardwareLock", h, BSTR("pc\\{a}"), BSTR("anna"), DWORD{0xFFFFFFFF},
                                                     LONG{-1}),
              S_OK);
    EXPECT_EQ(roundTrip<&ITrayHandler::HardwareRelease>("HardwareRelease", h, BSTR("{a}")), S_OK);
    EXPECT_EQ(roundTrip<&ITrayHandler::LocalHardwareLock>("LocalHardwareLock", h, BSTR("{a}"), BSTR("TWAIN")), S_OK);
    EXPECT_EQ(roundTrip<&ITrayHandler::LocalHardwareRelease>("LocalHardwareRelease", h, BSTR("{a}")), S_OK);

    BSTR descr = "old";
    LONG flags = 0;
    EXPECT_EQ(roundTrip<&ITrayHandler::GetHardwareInfo>("GetHardwareInfo", h, LONG{0}, &descr, &flags), S_OK);
    EXPECT_EQ(descr, "host\\{00000000-0000-0000-0000-000000000001}\\Scanner #1\\Scan#1\\Unknown User");
    EXPECT_EQ(flags, 0x109);
    // Cleared so that the 0x109 checked next can only come from the second call and not from the
    // first.
    flags = 0;
    // The cast gives the null the parameter's type, BSTR*, where a bare nullptr would have a type
    // of its own. The object must see a real null, which it logs as "null", and flags must still
    // be filled.
    EXPECT_EQ(roundTrip<&ITrayHandler::GetHardwareInfo>("GetHardwareInfo", h, LONG{0}, static_cast<BSTR*>(nullptr), &flags),
              S_OK);
    EXPECT_EQ(flags, 0x109) << "descr may be omitted";
    // A fresh marker: if the failed call wrote anything to descr, even an empty text, the
    // comparison after it would fail.
    descr = "kept";
    EXPECT_EQ(roundTrip<&ITrayHandler::GetHardwareInfo>("GetHardwareInfo", h, LONG{3}, &descr, &flags), E_INVALIDARG);
    EXPECT_EQ(descr, "kept") << "out-values of a failed call do not reach the caller";

    LONG count = 0;
    EXPECT_EQ(roundTrip<&ITrayHandler::GetCount>("GetCount", h, &count), S_OK);
    EXPECT_EQ(count, 3);
    LONG index = 0;
    EXPECT_EQ(roundTrip<&ITrayHandler::GetActiveHardware>("GetActiveHardware", h, window, &index), S_OK);
    EXPECT_EQ(index, -1);
    // The same method with no window. Null must stay null on arrival and not turn into a foreign
    // window; the log is where that is checked.
    EXPECT_EQ(roundTrip<&ITrayHandler::GetActiveHardware>("GetActiveHardware", h, HWND{}, &index), S_OK);
    // Four numbers of one type follow each other, so each has its own value and an exchanged pair
    // would show in the log. 0x500 appears there as 1280.
    EXPECT_EQ(roundTrip<&ITrayHandler::ScanQ60Target>("ScanQ60Target", h, window, LONG{0x500}, LONG{300}, LONG{8500},
                                                      LONG{11000}),
              E_NOTIMPL)
        << "the server's HRESULT comes back unchanged";
    BSTR sid = "given";
    EXPECT_EQ(roundTrip<&ITrayHandler::GetInteractiveUserSID>("GetInteractiveUserSID", h, &sid), S_OK);
    EXPECT_EQ(sid, "S-1-5-21-1-2-3-1000");

    // The 18 entries are the 15 methods once each, two further GetHardwareInfo calls and one
    // further GetActiveHardware call. A call added above needs its entry at the same position
    // here.
    EXPECT_EQ(handler->calls, "Initialize 16777343;UnInitialize;RefreshHardware -5;EventNotification {dev}!SIMPLEX 7;"
                              "SetActiveEvent 4;RefreshEventConfig 65535;HardwareLock pc\\{a} anna 4294967295 -1;"
                              "HardwareRelease {a};LocalHardwareLock {a} TWAIN;LocalHardwareRelease {a};"
                              "GetHardwareInfo 0 descr;GetHardwareInfo 0 null;GetHardwareInfo 3 descr;GetCount;"
                              "GetActiveHardware foreign;GetActiveHardware null;ScanQ60Target foreign 1280 300 8500 11000;"
                              "GetInteractiveUserSID given;")
        << "a window arrives as the stand-in for another process's window, none as null; the in/out text arrives";
}

// One row; the lock methods keep the row's lock state.
class OneRowStatus final : public kf::com::ComObject<OneRowStatus, IHardwareStatus> {
public:
    // Carries over from one call to the next, which is why the order of the lock calls in the test
    // matters.
    bool locked = false;
    // RestartWIAAsync has neither arguments nor out-values, so this flag is the only sign that the
    // call reached the object.
    bool restarted = false;
    HRESULT Count(LONG* count) override
    {
        *count = 1;
        return S_OK;
    }
    HRESULT RetrieveHardwareInfo(LONG index, BSTR* hw, BSTR* host, BSTR* name, BSTR* shortname, LONG* address,
                                 LONG* flags) override
    {
        // Fails before any pointer is written. Index 0 is the only row, matching the 1 that Count
        // answers.
        if (index != 0) return E_FAIL;
        // Each text pointer may be null and is checked on its own. The address and flags pointers
        // are written without a check, so a caller must supply both.
        if (hw) *hw = "{F4DC3D43-8228-45B3-9758-5A654AA17B9A}";
        if (host) *host = "pc";
        if (name) *name = "Scanner #2";
        if (shortname) *shortname = "Scan #2";
        *address = -1;
        *flags = 0x189;
        return S_OK;
    }
    // PENDING is answered only when all three inputs arrive unchanged. Exchanged texts or an
    // altered cookie give FAILED, so one status value checks every argument.
    HRESULT NegotiateLock(const BSTR& username, const BSTR& hw, DWORD cookie, HWLOCKSTATUS* status) override
    {
        *status = username == "anna" && hw == "pc\\{x}" && cookie == 0xFFFFFFFF ? HARDWARE_LOCK_PENDING
                                                                                 : HARDWARE_LOCK_FAILED;
        return S_OK;
    }
    // std::exchange stores true and hands back the old state: the first call finds false and
    // answers OK, the second finds true and answers INUSE. An unknown name or user answers
    // NOTFOUND and leaves the state alone.
    HRESULT LockLocalHardware(const BSTR& hw, const BSTR& user, HWLOCKSTATUS* status) override
    {
        if (hw != "{x}" || user != "anna") *status = HARDWARE_LOCK_NOTFOUND;
        else *status = std::exchange(locked, true) ? HARDWARE_LOCK_INUSE : HARDWARE_LOCK_OK;
        return S_OK;
    }
    // The mirror of the lock method: OK if the row was locked, NOTINUSE if it was already free. No
    // user is compared, as the method receives none.
    HRESULT ReleaseLocalHardware(const BSTR& hw, HWLOCKSTATUS* status) override
    {
        if (hw != "{x}") *status = HARDWARE_LOCK_NOTFOUND;
        else *status = std::exchange(locked, false) ? HARDWARE_LOCK_OK : HARDWARE_LOCK_NOTINUSE;
        return S_OK;
    }
    // Appends instead of replacing, so the result is right only if the caller's text came in:
    // "S-1-5-21" becomes "S-1-5-21-1000".
    HRESULT GetInteractiveUserSID(BSTR* iSID) override
    {
        *iSID += "-1000";
        return S_OK;
    }
    HRESULT RestartWIAAsync() override
    {
        restarted = true;
        return S_OK;
    }
};

TEST(HardwareStatusRemoting, EveryMethodCarriesItsArgumentsAndAnswers)
{
    registerHardwareStatusRemoting();
    auto status = OneRowStatus::make();
    IHardwareStatus* s = status.get();

    LONG count = 0;
    EXPECT_EQ(roundTrip<&IHardwareStatus::Count>("Count", s, &count), S_OK);
    EXPECT_EQ(count, 1);

    BSTR hw, host, name, shortname;
    LONG address = 0;
    LONG flags = 0;
    EXPECT_EQ(roundTrip<&IHardwareStatus::RetrieveHardwareInfo>("RetrieveHardwareInfo", s, LONG{0}, &hw, &host, &name,
                                                                &shortname, &address, &flags),
              S_OK);
    EXPECT_EQ(hw, "{F4DC3D43-8228-45B3-9758-5A654AA17B9A}");
    EXPECT_EQ(host, "pc");
    EXPECT_EQ(name, "Scanner #2");
    EXPECT_EQ(shortname, "Scan #2");
    EXPECT_EQ(address, -1);
    EXPECT_EQ(flags, 0x189);
    // Replaced by the call below, where the texts on both sides of name are null. The answer must
    // still land in name and not shift to a neighbour.
    name = "kept";
    EXPECT_EQ(roundTrip<&IHardwareStatus::RetrieveHardwareInfo>("RetrieveHardwareInfo", s, LONG{0}, static_cast<BSTR*>(nullptr),
                                                                static_cast<BSTR*>(nullptr), &name,
                                                                static_cast<BSTR*>(nullptr), &address, &flags),
              S_OK)
        << "the text out-pointers may be null";
    EXPECT_EQ(name, "Scanner #2");
    EXPECT_EQ(roundTrip<&IHardwareStatus::RetrieveHardwareInfo>("RetrieveHardwareInfo", s, LONG{1}, &hw, &host, &name,
                                                                &shortname, &address, &flags),
              E_FAIL);

    // The rows depend on each other: each finds the lock state the row before it left. Reordering
    // or removing one changes what the later rows should expect.
    const struct {
        const char* why;
        const char* method;
        HWLOCKSTATUS expected;
    } locks[] = {
        {"first lock", "LockLocalHardware", HARDWARE_LOCK_OK},
        {"second lock", "LockLocalHardware", HARDWARE_LOCK_INUSE},
        {"first release", "ReleaseLocalHardware", HARDWARE_LOCK_OK},
        {"second release", "ReleaseLocalHardware", HARDWARE_LOCK_NOTINUSE},
    };
    for (const auto& c : locks) {
        SCOPED_TRACE(c.why);
        // Reset for each row to a status that neither local lock method of OneRowStatus answers,
        // so a value that was never written cannot pass.
        HWLOCKSTATUS result = HARDWARE_LOCK_FAILED;
        // The method is a template argument of roundTrip and must be fixed at compile time, so the
        // name in the table can only select between two written-out calls.
        if (std::string(c.method) == "LockLocalHardware")
            EXPECT_EQ(roundTrip<&IHardwareStatus::LockLocalHardware>(c.method, s, BSTR("{x}"), BSTR("anna"), &result), S_OK);
        else
            EXPECT_EQ(roundTrip<&IHardwareStatus::ReleaseLocalHardware>(c.method, s, BSTR("{x}"), &result), S_OK);
        EXPECT_EQ(result, c.expected);
    }
    // Starts at a value that NegotiateLock above never answers, so both a missing answer and a
    // FAILED one differ from PENDING.
    HWLOCKSTATUS negotiated = HARDWARE_LOCK_OK;
    EXPECT_EQ(roundTrip<&IHardwareStatus::NegotiateLock>("NegotiateLock", s, BSTR("anna"), BSTR("pc\\{x}"),
                                                          DWORD{0xFFFFFFFF}, &negotiated),
              S_OK);
    EXPECT_EQ(negotiated, HARDWARE_LOCK_PENDING);

    BSTR sid = "S-1-5-21";
    EXPECT_EQ(roundTrip<&IHardwareStatus::GetInteractiveUserSID>("GetInteractiveUserSID", s, &sid), S_OK);
    EXPECT_EQ(sid, "S-1-5-21-1000") << "in/out text travels both ways";
    EXPECT_EQ(roundTrip<&IHardwareStatus::RestartWIAAsync>("RestartWIAAsync", s), S_OK);
    EXPECT_TRUE(status->restarted);
}

// Looks only at the registered description of each method; no object is made and nothing is
// called. The names are listed by hand, so a method added to the interface has to be added here
// too.
TEST(TrayRemoting, EveryCallWaitsForItsAnswer)
{
    registerTrayHandlerRemoting();
    const auto* remoting = kf::ipc::findInterface(ITrayHandler::iid);
    // Must stop the test on failure, because the pointer is dereferenced in the loop. The check on
    // each method pointer is fatal for the same reason.
    ASSERT_NE(remoting, nullptr);
    for (const char* name : {"Initialize", "UnInitialize", "RefreshHardware", "EventNotification", "SetActiveEvent",
                             "RefreshEventConfig", "HardwareLock", "HardwareRelease", "LocalHardwareLock",
                             "LocalHardwareRelease", "GetHardwareInfo", "GetCount", "GetActiveHardware",
                             "ScanQ60Target", "GetInteractiveUserSID"}) {
        SCOPED_TRACE(name);
        const auto* method = kf::ipc::findMethod(*remoting, name);
        ASSERT_NE(method, nullptr);
        // Strictly greater: a method whose timeout equals the quick-call limit fails the test.
        EXPECT_GT(method->timeoutMs(), kf::ipc::kQuickCallTimeoutMs);
    }
}

} // namespace
