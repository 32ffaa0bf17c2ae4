#pragma once
// Private to the kit: the Qt widgets behind the controls, and the interface through which they report to
// the dialog that made them (always the same module's kit code).
#include "platform/ui/Controls.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/detail/WindowRef.h"

#include <QPointer>
#include <QWidget>

class QPainter;

namespace kf::ui::detail {

// The dialog side of a control's reports.
class ControlOwner {
public:
    virtual void command(int id, int code) = 0;
    virtual LRESULT notify(int id, int code, NotifyInfo& info) = 0;
    virtual void scroll(bool horizontal, int id, int code, int position) = 0;
    virtual void drawItem(DrawItem& item) = 0;
    virtual void measureItem(MeasureItem& item) = 0;
    virtual bool ctlColorStatic(int id, StaticColours& colours) = 0;
    // An AutoCheck radio button checked itself: clear the rest of its group.
    virtual void autoRadioChecked(int id) = 0;

protected:
    ~ControlOwner() = default;
};

// The owner is kept in a property so that a dialog can let go of all its controls at once (detachControls).
inline void setOwner(QWidget* control, ControlOwner* owner)
{
    control->setProperty("kfUiOwner", QVariant::fromValue(static_cast<void*>(owner)));
}
inline ControlOwner* ownerOf(const QWidget* control)
{
    return static_cast<ControlOwner*>(control->property("kfUiOwner").value<void*>());
}
// Stops every control below the widget from reporting to owner (the dialog is going away).
inline void detachControls(QWidget* dialog, ControlOwner* owner)
{
    for (QWidget* w : dialog->findChildren<QWidget*>())
        if (ownerOf(w) == owner) setOwner(w, nullptr);
}

// A Qt widget class made into a kit control: id, owner and the window hooks.
template <typename Base> class KitControl : public Base {
public:
    KitControl(ControlOwner* owner, const ControlTemplate& t, QWidget* parent)
        : Base(parent), m_id(t.id), m_style(t.style), m_hooks(this)
    {
        setHooks(this, &m_hooks);
        setOwner(this, owner);
    }
    int controlId() const { return m_id; }
    bool hasStyle(ControlStyle s) const { return (m_style & s) != 0; }
    // The dialog that hears the control's reports; nothing once the dialog let go of it.
    ControlOwner* owner() const { return ownerOf(this); }
    virtual std::string windowText() const { return this->windowTitle().toStdString(); }
    virtual void setWindowText(std::string_view text) { this->setWindowTitle(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))); }
    virtual LRESULT handleMessage(unsigned, WPARAM, LPARAM) { return 0; }

protected:
    void command(int code)
    {
        if (ControlOwner* o = owner()) o->command(m_id, code);
    }
    LRESULT notify(int code, NotifyInfo& info)
    {
        info.control = windowOf(this);
        ControlOwner* o = owner();
        return o ? o->notify(m_id, code, info) : 0;
    }

    int m_id;
    ControlStyle m_style;

private:
    ForwardingHooks<KitControl<Base>> m_hooks;
};

QString toQString(std::string_view text);

// Runs fn with the control's widget (of type W) on the GUI thread; fallback when the window is gone.
template <typename W, typename R, typename F> R withControl(const Window& control, R fallback, F&& fn)
{
    return onGuiThread([&]() -> R {
        auto* w = static_cast<W*>(widgetOf(control));
        return w ? fn(w) : fallback;
    });
}
template <typename W, typename F> void withControl(const Window& control, F&& fn)
{
    onGuiThread([&] {
        if (auto* w = static_cast<W*>(widgetOf(control))) fn(w);
    });
}

// Makes the widget of one template control as a child of the dialog's widget; one maker per kind.
QWidget* createControlWidget(const ControlTemplate& t, ControlOwner* owner, QWidget* dialog);
QWidget* makeEditWidget(const ControlTemplate& t, ControlOwner* owner, QWidget* parent);
QWidget* makeButtonWidget(const ControlTemplate& t, ControlOwner* owner, QWidget* parent);
QWidget* makeStaticWidget(const ControlTemplate& t, ControlOwner* owner, QWidget* parent);
QWidget* makeComboWidget(const ControlTemplate& t, ControlOwner* owner, QWidget* parent);
QWidget* makeListBoxWidget(const ControlTemplate& t, ControlOwner* owner, QWidget* parent);
QWidget* makeListViewWidget(const ControlTemplate& t, ControlOwner* owner, QWidget* parent);
QWidget* makeTreeViewWidget(const ControlTemplate& t, ControlOwner* owner, QWidget* parent);
QWidget* makeTrackBarWidget(const ControlTemplate& t, ControlOwner* owner, QWidget* parent);
QWidget* makeUpDownWidget(const ControlTemplate& t, ControlOwner* owner, QWidget* parent);
// Makes an edit that reports as control id (the list view's label editor).
QWidget* createEditWidget(ControlOwner* owner, int id, QWidget* parent);
// Has the owner draw one item (WM_DRAWITEM) with a painter made for the call.
void ownerDraw(QPainter& painter, ControlOwner* owner, DrawItem item);
// Gives a list view the control object that stands for its label editor.
void attachLabelEditor(QWidget* listView, Edit* editor);
// The virtual key code of a Qt key (0 when it has none).
unsigned virtualKeyOf(int qtKey);
// Types the key (a letter, a digit, VK_OEM_COMMA, VK_OEM_PERIOD or VK_DECIMAL) into the widget as a key
// press and release that no key handler sees; other keys do nothing.
void typeReplacementKey(QWidget* focus, unsigned virtualKey);
// True while typeReplacementKey is typing.
bool isTypingReplacement();
// Points the up-down at its buddy edit.
void setUpDownBuddy(QWidget* upDown, QWidget* buddy);

} // namespace kf::ui::detail
