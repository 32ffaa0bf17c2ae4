#include "outside/sane/ButtonPoller.h"

namespace kf::sanedevice {

ButtonPoller::ButtonPoller(std::size_t buttons, Reader reader, Press press, std::chrono::milliseconds debounce)
    : m_reader(std::move(reader)), m_press(std::move(press)), m_debounce(debounce), m_pressed(buttons, false), m_lastPress(buttons)
{
}

void ButtonPoller::poll(Clock::time_point now)
{
    const auto reading = m_reader();
    if (!reading || reading->size() != m_pressed.size()) return; // nothing known: the next reading decides
    for (std::size_t i = 0; i < m_pressed.size(); ++i) {
        const bool pressed = (*reading)[i];
        // The first reading only learns the states: a button held while polling starts is no press.
        const bool edge = m_haveReading && pressed && !m_pressed[i];
        m_pressed[i] = pressed;
        if (!edge) continue;
        if (m_lastPress[i] && now - *m_lastPress[i] < m_debounce) continue;
        m_lastPress[i] = now;
        m_press(i);
    }
    m_haveReading = true;
}

} // namespace kf::sanedevice
