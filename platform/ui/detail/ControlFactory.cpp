/*
 * Turns one control of a dialog template into its Qt widget, and lets an owner draw an item with
 * the kit's painter. createControlWidget picks the maker by the template's kind, then sets focus
 * policy and enabled state from its style. ownerDraw goes the other way, from a control back to
 * its ControlOwner.
 */
#include "platform/ui/detail/ControlWidgets.h"

#include "platform/ui/Painter.h"
#include "platform/ui/detail/PainterImpl.h"

namespace kf::ui::detail {

namespace {

// The place of a hosted control: an empty child window that the control fills with its own windows.
class HostedPlace : public KitControl<QWidget> {
public:
    using KitControl::KitControl;
    // The place has no text: reading gives an empty string, and a text set on it is dropped
    // instead of becoming the window title as in KitControl.
    std::string windowText() const override { return {}; }
    void setWindowText(std::string_view) override {}
};

} // namespace

QWidget* createControlWidget(const ControlTemplate& t, ControlOwner* owner, QWidget* dialog)
{
    QWidget* w = nullptr;
    switch (t.kind) {
    case ControlKind::Static:
    case ControlKind::Icon:
    case ControlKind::EtchedLine: w = makeStaticWidget(t, owner, dialog); break;
    case ControlKind::PushButton:
    case ControlKind::DefPushButton:
    case ControlKind::CheckBox:
    case ControlKind::RadioButton:
    case ControlKind::GroupBox: w = makeButtonWidget(t, owner, dialog); break;
    case ControlKind::Edit: w = makeEditWidget(t, owner, dialog); break;
    case ControlKind::ComboBox: w = makeComboWidget(t, owner, dialog); break;
    case ControlKind::ListBox: w = makeListBoxWidget(t, owner, dialog); break;
    case ControlKind::ListView: w = makeListViewWidget(t, owner, dialog); break;
    case ControlKind::TreeView: w = makeTreeViewWidget(t, owner, dialog); break;
    case ControlKind::TrackBar: w = makeTrackBarWidget(t, owner, dialog); break;
    case ControlKind::UpDown: w = makeUpDownWidget(t, owner, dialog); break;
    case ControlKind::Hosted: w = new HostedPlace(owner, t, dialog); break;
    }
    // Tab moves only between tab stops; other controls still take the focus when clicked.
    const bool takesFocus = t.kind != ControlKind::Static && t.kind != ControlKind::Icon &&
                            t.kind != ControlKind::EtchedLine && t.kind != ControlKind::GroupBox && t.kind != ControlKind::UpDown &&
                            t.kind != ControlKind::Hosted; // the hosted control's own windows take it
    // StrongFocus takes the focus by Tab and by click, ClickFocus by click alone.
    if (takesFocus) w->setFocusPolicy((t.style & kTabStop) ? Qt::StrongFocus : Qt::ClickFocus);
    w->setEnabled(!(t.style & kDisabled));
    return w;
}

void ownerDraw(QPainter& painter, ControlOwner* owner, DrawItem item)
{
    // A control whose dialog has let go of it has no owner, so the item stays undrawn.
    if (!owner) return;
    Painter::Impl impl{painter};
    Painter kitPainter(impl);
    // item is this function's own copy, so the caller's DrawItem never gets this pointer. The
    // painter ends with the call, and the owner must not keep it.
    item.painter = &kitPainter;
    owner->drawItem(item);
}

} // namespace kf::ui::detail
