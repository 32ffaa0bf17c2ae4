#pragma once
// ButtonPoller: turns repeated readings of a device's button sensors into presses. A press is the edge
// from released to pressed; a button that bounces (reads released and pressed again within the debounce
// time after a press) gives no second press. The readings come from a function, so the rule works on
// any sensor source.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace kf::sanedevice {

class ButtonPoller {
public:
    using Clock = std::chrono::steady_clock;
    // The pressed state of every button, in order; nothing when the sensors cannot be read now.
    using Reader = std::function<std::optional<std::vector<bool>>()>;
    using Press = std::function<void(std::size_t button)>;

    ButtonPoller(std::size_t buttons, Reader reader, Press press,
                 std::chrono::milliseconds debounce = std::chrono::milliseconds(500));

    // One reading at time now.
    void poll(Clock::time_point now);

private:
    Reader m_reader;
    Press m_press;
    std::chrono::milliseconds m_debounce;
    std::vector<bool> m_pressed;
    std::vector<std::optional<Clock::time_point>> m_lastPress;
    bool m_haveReading = false;
};

} // namespace kf::sanedevice
