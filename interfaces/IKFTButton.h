#pragma once
// IKFTButton: the button sink that a program hands to a scanner's device object (command
// RegisterButtonSink). The device calls it on a thread of its own whenever a button is pressed or the
// device comes or goes; the sink only records the call and answers at once.
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
#include "platform/core/Types.h"

struct IKFTButton : IUnknown {
    static constexpr IID iid = makeGuid("2241AC5A-199E-4934-95D2-123456789012");

    // Slot 3. A button was pressed: its name ("SIMPLEX", "DUPLEX", "UP", "DOWN" or another of the
    // device's names), its value (non-zero: the button asks for its configuration) and a word that
    // belongs to the device and that sinks do not use.
    virtual HRESULT ButtonPressed(const BSTR& name, LONG value, LONG reserved) = 0;
    // Slot 4. The device's state changed: 0 it is gone, non-zero it is present again.
    virtual HRESULT DeviceState(LONG value) = 0;

protected:
    ~IKFTButton() = default;
};

constexpr IID IID_IKFTButton = IKFTButton::iid;
