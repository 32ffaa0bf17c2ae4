#pragma once
// A tray icon for tests of the tray program's logic: it records what the program shows and lets the test
// click it as a user would.
#include "platform/ui/TrayIcon.h"

#include <string>
#include <vector>

namespace kf::ui::testing {

class RecordingTrayIcon final : public TrayIcon {
public:
    struct Message {
        std::string title;
        std::string text;
        int icon = 0;
        int timeoutMs = 0;
    };

    void setIcon(const Image& icon) override { this->icon = icon; }
    void setToolTip(std::string_view text) override { toolTip = std::string(text); }
    void show() override { visible = true; }
    void hide() override { visible = false; }
    bool isVisible() const override { return visible; }
    void showMessage(std::string_view title, std::string_view text, int icon, int timeoutMs) override
    {
        messages.push_back(Message{std::string(title), std::string(text), icon, timeoutMs});
    }
    void setActivationHandler(ActivationHandler handler) override { m_handler = std::move(handler); }
    Rect geometry() const override { return place; }

    // The user clicks the icon.
    void activate(Activation activation, Point screenPoint = {})
    {
        if (m_handler) m_handler(activation, screenPoint);
    }

    Image icon;
    std::string toolTip;
    bool visible = false;
    std::vector<Message> messages;
    Rect place;

private:
    ActivationHandler m_handler;
};

} // namespace kf::ui::testing
