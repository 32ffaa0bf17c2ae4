// A device service's device table for the tray tests: serves HardwareStatus with the rows of the file that
// KF_HARDWARE_ROWS names, read anew at each Count, one row a line: class|host|name|short name|address|flags.
// "-RegServer" registers it; each client gets a process of its own, which ends 200 ms after the client lets go.
#include "interfaces/IHardwareStatus.h"
#include "platform/com/ComObject.h"
#include "platform/com/LocalServer.h"
#include "platform/core/Files.h"
#include "platform/core/Text.h"
#include "platform/ipc/LocalServer.h"
#include "platform/msg/Message.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

// One device of the table. The four texts are handed out as they were read; the two numbers fall
// back to 0 when their field cannot be parsed.
struct Row {
    std::string hw, host, name, shortName;
    LONG address = 0;
    LONG flags = 0;
};

// A variable that is not set and a file that cannot be read both give an empty table, so a client
// sees a service without devices instead of an error.
std::vector<Row> readRows()
{
    std::vector<Row> rows;
    const char* file = std::getenv("KF_HARDWARE_ROWS");
    if (!file) return rows;
    std::string text;
    try {
        text = kf::core::readFile(file);
    } catch (...) {
        return rows;
    }
    for (const auto& line : kf::core::split(text, '\n')) {
        const auto fields = kf::core::split(line, '|');
        // A line with another number of fields is dropped whole, blank lines included, and later
        // rows move up one index.
        if (fields.size() != 6) continue;
        // The last field is hexadecimal: "10" gives flags of 16.
        rows.push_back({fields[0], fields[1], fields[2], fields[3],
                        static_cast<LONG>(kf::core::parseInteger(fields[4]).value_or(0)),
                        static_cast<LONG>(kf::core::parseInteger(fields[5], 16).value_or(0))});
    }
    return rows;
}

class HardwareStatus final : public kf::com::ComObject<HardwareStatus, IHardwareStatus> {
public:
    // Takes a new snapshot of the file. RetrieveHardwareInfo answers from this snapshot, so a
    // change to the file shows only after the next Count, and before the first Count every index
    // fails.
    HRESULT Count(LONG* count) override
    {
        std::lock_guard lock(m_mutex);
        m_rows = readRows();
        *count = static_cast<LONG>(m_rows.size());
        return S_OK;
    }
    HRESULT RetrieveHardwareInfo(LONG index, BSTR* hw, BSTR* host, BSTR* name, BSTR* shortname, LONG* address,
                                 LONG* flags) override
    {
        std::lock_guard lock(m_mutex);
        // The sign is tested before the cast, which would turn -1 into a huge index.
        if (index < 0 || static_cast<std::size_t>(index) >= m_rows.size()) return E_FAIL;
        const Row& row = m_rows[static_cast<std::size_t>(index)];
        // A caller may pass null for a text it does not want; address and flags are written
        // without a test and need valid pointers.
        if (hw) *hw = row.hw;
        if (host) *host = row.host;
        if (name) *name = row.name;
        if (shortname) *shortname = row.shortName;
        *address = row.address;
        *flags = row.flags;
        return S_OK;
    }
    // The call itself succeeds; the refusal is in the status.
    HRESULT NegotiateLock(const BSTR&, const BSTR&, DWORD, HWLOCKSTATUS* status) override
    {
        *status = HARDWARE_LOCK_FAILED;
        return S_OK;
    }
    HRESULT LockLocalHardware(const BSTR&, const BSTR&, HWLOCKSTATUS* status) override
    {
        *status = HARDWARE_LOCK_NOTFOUND;
        return S_OK;
    }
    HRESULT ReleaseLocalHardware(const BSTR&, HWLOCKSTATUS* status) override
    {
        *status = HARDWARE_LOCK_NOTFOUND;
        return S_OK;
    }
    HRESULT GetInteractiveUserSID(BSTR*) override { return E_NOTIMPL; }
    HRESULT RestartWIAAsync() override { return S_OK; }

private:
    std::mutex m_mutex;
    std::vector<Row> m_rows;
};

const kf::com::ClassEntry kClasses[] = {
    {CLSID_HardwareStatus, "TrvKF4.HardwareStatus.1", "TrvKF4.HardwareStatus", "HardwareStatus Class", nullptr, {},
     &HardwareStatus::createInstance},
};

} // namespace

int main(int argc, char** argv)
{
    const kf::com::ServerTable table{kClasses};
    // A registration switch ends the program here with 0 or 1, before anything is served.
    if (const auto hr = kf::com::handleRegistrationSwitch(argc, argv, table)) return SUCCEEDED(*hr) ? 0 : 1;
    // Done before the class object is registered, because clients can call in from then on.
    registerHardwareStatusRemoting();
    DWORD cookie = 0;
    if (FAILED(kf::ipc::registerClassObject(kClasses[0], kf::ipc::ClassUse::Single, &cookie))) return 1;
    kf::ipc::exitWhenUnused(200);
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0)) DispatchMessage(&msg);
    // Reached when GetMessage returns 0, that is, on WM_QUIT.
    kf::ipc::revokeClassObject(cookie);
    return 0;
}
