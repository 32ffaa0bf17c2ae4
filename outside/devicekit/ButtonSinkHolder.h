#pragma once
// ButtonSinkHolder: the button sink registered with a device object (command RegisterButtonSink), held
// until it is replaced or the device is closed. Calls go out without any lock of the device held, so a
// sink may call back into the device.
#include "interfaces/IKFTButton.h"
#include "platform/com/ComPtr.h"

#include <mutex>
#include <string>

namespace kf::devicekit {

class ButtonSinkHolder {
public:
    // Holds sink (a reference is taken); null lets the current one go.
    void set(IKFTButton* sink);
    bool isSet() const;
    // Call the sink when one is held; its failures are logged and dropped.
    void buttonPressed(const std::string& name, LONG value) const;
    void deviceState(LONG value) const;

private:
    ComPtr<IKFTButton> current() const;

    mutable std::mutex m_mutex;
    ComPtr<IKFTButton> m_sink;
};

} // namespace kf::devicekit
