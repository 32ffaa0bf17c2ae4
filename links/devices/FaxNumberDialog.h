#pragma once
// "Send Fax": asks for the number a fax is sent to when the job goes to a fax device, as a fax driver
// does: the number typed, or one of the device's last numbers picked from the list.
#include "platform/core/HResult.h"
#include "platform/ui/Dialog.h"

#include <string>
#include <vector>

namespace kf::links::devices {

class FaxNumberDialog : public kf::ui::Dialog {
public:
    static constexpr int kNumber = 202;  // the number's edit
    static constexpr int kRecent = 204;  // the last numbers, newest first

    // recent: the device's last numbers, newest first; the newest starts in the edit.
    FaxNumberDialog(const std::string& device, std::vector<std::string> recent);

    // The dialable number chosen when the user pressed OK.
    const std::string& number() const { return m_number; }

protected:
    bool onInitDialog() override;
    void onCommand(int id, int code) override;

private:
    std::vector<std::string> m_recent;
    std::string m_number;
};

// Asks for the number of a fax to device with the dialog, on the process's GUI thread; any thread may
// call. Throws HResultError: HRESULT_FROM_WIN32(ERROR_REQUIRES_INTERACTIVE_WINDOWSTATION) when no dialog
// can be shown (no display, or a process without windows), HRESULT_FROM_WIN32(ERROR_CANCELLED) when the
// user cancels.
std::string askFaxNumber(const std::string& device, const std::vector<std::string>& recent);

} // namespace kf::links::devices
