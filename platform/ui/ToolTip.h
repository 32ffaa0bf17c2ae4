#pragma once
// ToolTip: a tooltip control with tools (a rectangle of a window and its text). Mouse messages relayed to
// it (relayEvent) show the text of the tool under the pointer after the initial delay, and hide it when
// the pointer leaves every tool or a button goes down. Use it on the GUI thread.
#include "platform/ui/Notifications.h"

#include <memory>
#include <string>
#include <string_view>

namespace kf::ui {

class ToolTip {
public:
    ToolTip();
    ~ToolTip();
    ToolTip(const ToolTip&) = delete;
    ToolTip& operator=(const ToolTip&) = delete;

    // A tool is named by its window and id; the rectangle is in the window's client coordinates.
    bool addTool(const Window& owner, unsigned id, const Rect& rect, std::string_view text);
    bool delTool(const Window& owner, unsigned id);
    int getToolCount() const;
    bool updateTipText(const Window& owner, unsigned id, std::string_view text);
    std::string getText(const Window& owner, unsigned id) const;
    bool setToolRect(const Window& owner, unsigned id, const Rect& rect);
    // The widest a tip may be before its lines wrap; -1 means no limit. Answers the previous width.
    int setMaxTipWidth(int width);
    int getMaxTipWidth() const;
    // The size a line of text takes in the tip's own font.
    Size textExtent(std::string_view text) const;
    // The wait before a tip shows, in milliseconds (TTM_SETDELAYTIME, TTDT_INITIAL).
    void setInitialDelay(int milliseconds);
    void relayEvent(const MouseMessage& message);
    void hide();

    bool isShown() const;
    std::string shownText() const;
    Window window() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace kf::ui
