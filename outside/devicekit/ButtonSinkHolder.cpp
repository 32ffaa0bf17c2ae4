/*
 * Keeps one button sink behind a mutex and forwards button presses and device states to it. Each
 * forwarding call first takes its own counted reference under the lock and then calls the sink
 * with the lock free, so a sink may replace or clear itself from inside the call.
 */
#include "outside/devicekit/ButtonSinkHolder.h"

#include "platform/core/Log.h"

namespace kf::devicekit {

void ButtonSinkHolder::set(IKFTButton* sink)
{
    ComPtr<IKFTButton> previous;
    {
        std::lock_guard lock(m_mutex);
        previous = m_sink;
        m_sink = ComPtr<IKFTButton>(sink);
    }
    // previous is released here, outside the lock: its last Release may run the sink's destructor.
}

bool ButtonSinkHolder::isSet() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<bool>(m_sink);
}

ComPtr<IKFTButton> ButtonSinkHolder::current() const
{
    std::lock_guard lock(m_mutex);
    return m_sink;
}

void ButtonSinkHolder::buttonPressed(const std::string& name, LONG value) const
{
    // The local reference keeps the sink alive for the whole call, even if set() swaps it on
    // another thread meanwhile.
    if (const auto sink = current()) {
        const HRESULT hr = sink->ButtonPressed(name, value, 0);
        if (FAILED(hr)) kf::core::logWarning("button sink refused the press of " + name + ": " + kf::core::nameForHResult(hr));
    }
}

void ButtonSinkHolder::deviceState(LONG value) const
{
    if (const auto sink = current()) {
        const HRESULT hr = sink->DeviceState(value);
        if (FAILED(hr)) kf::core::logWarning("button sink refused a device state: " + kf::core::nameForHResult(hr));
    }
}

} // namespace kf::devicekit
