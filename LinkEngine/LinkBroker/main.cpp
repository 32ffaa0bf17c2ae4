// LinkBroker: the local server of the link broker class. "-RegServer" and "-UnregServer" write and remove
// its class; otherwise it serves the class on the session bus until it has been unused for 5 s, lets a
// running CD burn finish, and ends a second later. Without a display it answers message boxes itself and
// refuses modal windows.
#include "LinkEngine/LinkBroker/CdBurn.h"
#include "LinkEngine/LinkBroker/LinkBroker.h"
#include "interfaces/LinkBrokerRemoting.h"
#include "platform/com/LocalServer.h"
#include "platform/core/Log.h"
#include "platform/ipc/LocalServer.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/ModalRunner.h"
#include "platform/ui/Presenters.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

constexpr DWORD kIdleMs = 5000;
constexpr auto kGraceAfterRevoke = std::chrono::milliseconds(1000);

// Without a display nobody can answer a message box: the first way out is taken at once.
class UnattendedMessageBoxes final : public kf::ui::MessageBoxPresenter {
public:
    int show(const kf::ui::MessageBoxRequest& request) override
    {
        const unsigned buttons = request.style & 0xF;
        using namespace kf::ui;
        const int answer = buttons == MB_YESNO ? IDNO : buttons == MB_OK ? IDOK : IDCANCEL;
        kf::core::logWarning("no display: the message \"" + request.text + "\" is answered without a user");
        return answer;
    }
};

bool hasDisplay() { return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"); }

} // namespace

int main(int argc, char** argv)
{
    const auto& table = kf::link::linkBrokerServerTable();
    if (const auto hr = kf::com::handleRegistrationSwitch(argc, argv, table)) return SUCCEEDED(*hr) ? 0 : 1;

    const bool display = hasDisplay();
    if (!display) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kf::ui::Application application(argc, argv);
    // Without a display a property frame or a dialog could never be ended: its call fails at once instead.
    UnattendedMessageBoxes unattended;
    kf::ui::NoDisplayRunner noDisplay;
    if (!display) {
        kf::ui::setMessageBoxPresenter(&unattended);
        kf::ui::setModalRunner(&noDisplay);
    }

    kf::link::registerLinkBrokerRemoting();
    DWORD cookie = 0;
    if (const HRESULT hr = kf::ipc::registerClassObject(table.classes[0], kf::ipc::ClassUse::Multiple, &cookie);
        FAILED(hr)) {
        kf::core::logError("LinkBroker cannot offer its class on the bus (" + kf::core::nameForHResult(hr) + ")");
        return 1;
    }
    kf::ipc::exitWhenUnused(kIdleMs);
    application.exec(); // ends on the WM_QUIT that exitWhenUnused posts
    kf::ipc::revokeClassObject(cookie);
    kf::link::waitForCdBurns();
    std::this_thread::sleep_for(kGraceAfterRevoke);
    return 0;
}
