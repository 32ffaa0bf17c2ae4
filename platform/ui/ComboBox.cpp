/*
 * Implements the drop-down list as a Qt combo box that reports CBN_ codes to its owner. The public
 * methods reach the widget through withControl, passing the value to answer when there is no
 * widget. User actions travel the other way: Qt signals and event overrides become commands. Three
 * flags shared by the popup and focus handlers decide which codes are sent, so their order of
 * updates matters.
 */
#include "platform/ui/Controls.h"

#include "platform/core/Text.h"
#include "platform/ui/detail/ControlWidgets.h"
#include "platform/ui/detail/ListSearch.h"

#include <QComboBox>
#include <QFocusEvent>
#include <QTimer>

namespace kf::ui {

namespace detail {

class ComboWidget : public KitControl<QComboBox> {
public:
    ComboWidget(ControlOwner* owner, const ControlTemplate& t, QWidget* parent) : KitControl(owner, t, parent)
    {
        setEditable(false);
        setMaxVisibleItems(12);
        // Only a pick by the user reports a selection; setCurrentIndex from code stays silent.
        connect(this, &QComboBox::activated, this, [this](int) {
            // Set before the commands go out; the deferred step in hidePopup reads it later. A
            // pick gives CBN_DROPDOWN, CBN_SELENDOK, CBN_SELCHANGE, CBN_CLOSEUP; a dismissed list
            // gives CBN_DROPDOWN, CBN_SELENDCANCEL, CBN_CLOSEUP.
            m_picked = true;
            command(CBN_SELENDOK);
            command(CBN_SELCHANGE);
        });
    }
    std::string windowText() const override { return currentText().toStdString(); }
    void setWindowText(std::string_view value) override
    {
        // Matches the whole text without regard to case; a text that no item has leaves the
        // selection as it was.
        const int index = findText(toQString(value), Qt::MatchFixedString);
        if (index >= 0) setCurrentIndex(index);
    }
    std::string itemString(int i) const { return itemText(i).toStdString(); }
    // Adds an item without choosing it: a drop-down list that had no selection keeps none.
    void insertQuietly(int index, const QString& text)
    {
        // Read before the insertion, because Qt makes the first item put into an empty list
        // current.
        const bool none = currentIndex() < 0;
        insertItem(index, text);
        if (none) setCurrentIndex(-1);
    }
    bool dropped() const { return m_dropped; }

    void showPopup() override
    {
        command(CBN_DROPDOWN);
        // Forgets the pick of an earlier opening, which would otherwise suppress CBN_SELENDCANCEL
        // this time.
        m_picked = false;
        // Set before the popup opens, so that a focus loss during opening counts as the popup's.
        m_dropped = true;
        KitControl::showPopup();
    }
    void hidePopup() override
    {
        KitControl::hidePopup();
        // A hide without an open list ends here, so one opening yields one CBN_CLOSEUP.
        if (!m_dropped) return;
        m_dropped = false;
        // Qt closes the list before it reports the pick; whether the user picked is known after that.
        QTimer::singleShot(0, this, [this] {
            if (!m_picked) command(CBN_SELENDCANCEL);
            command(CBN_CLOSEUP);
        });
    }

protected:
    void focusInEvent(QFocusEvent* e) override
    {
        KitControl::focusInEvent(e);
        // The list's own popup takes and gives back the focus without the combo box losing it.
        if (e->reason() != Qt::PopupFocusReason && !m_popupHadFocus) command(CBN_SETFOCUS);
        m_popupHadFocus = false;
    }
    void focusOutEvent(QFocusEvent* e) override
    {
        KitControl::focusOutEvent(e);
        if (e->reason() == Qt::PopupFocusReason || m_dropped)
            m_popupHadFocus = true;
        else
            command(CBN_KILLFOCUS);
    }

private:
    bool m_picked = false;
    bool m_dropped = false;
    // Remembers a focus loss that was not reported, so that the matching return sends no
    // CBN_SETFOCUS either.
    bool m_popupHadFocus = false;
};

QWidget* makeComboWidget(const ControlTemplate& t, ControlOwner* owner, QWidget* parent)
{
    return new ComboWidget(owner, t, parent);
}

} // namespace detail

using detail::ComboWidget;
using detail::toQString;
using detail::withControl;

int ComboBox::addString(std::string_view text)
{
    return withControl<ComboWidget>(*this, CB_ERR, [&](ComboWidget* w) {
        // The index is worked out before inserting: with three items and no kSorted it is 3, the
        // place the new item takes.
        const int index = w->hasStyle(kSorted)
                              ? detail::sortedPosition(w->count(), text, [w](int i) { return w->itemString(i); })
                              : w->count();
        w->insertQuietly(index, toQString(text));
        return index;
    });
}

int ComboBox::insertString(int index, std::string_view text)
{
    return withControl<ComboWidget>(*this, CB_ERR, [&](ComboWidget* w) {
        // With three items, -1 and 5 both become 3 and append.
        const int at = index < 0 || index > w->count() ? w->count() : index;
        w->insertQuietly(at, toQString(text));
        return at;
    });
}

int ComboBox::deleteString(int index)
{
    return withControl<ComboWidget>(*this, CB_ERR, [&](ComboWidget* w) {
        if (index < 0 || index >= w->count()) return CB_ERR;
        w->removeItem(index);
        // Counted after the removal: deleting one of three items answers 2.
        return w->count();
    });
}

void ComboBox::resetContent()
{
    withControl<ComboWidget>(*this, [](ComboWidget* w) { w->clear(); });
}

int ComboBox::getCount() const
{
    return withControl<ComboWidget>(*this, 0, [](ComboWidget* w) { return w->count(); });
}

int ComboBox::getCurSel() const
{
    return withControl<ComboWidget>(*this, CB_ERR, [](ComboWidget* w) { return w->currentIndex() < 0 ? CB_ERR : w->currentIndex(); });
}

int ComboBox::setCurSel(int index)
{
    return withControl<ComboWidget>(*this, CB_ERR, [&](ComboWidget* w) {
        if (index < 0 || index >= w->count()) {
            // An index past the end clears the selection just as -1 does, and both answer CB_ERR,
            // so that answer does not mean the selection was kept.
            w->setCurrentIndex(-1);
            return CB_ERR;
        }
        w->setCurrentIndex(index);
        return index;
    });
}

std::string ComboBox::getLBText(int index) const
{
    // Qt gives an empty text for an index out of range, so no check is needed here.
    return withControl<ComboWidget>(*this, std::string(), [&](ComboWidget* w) { return w->itemString(index); });
}

int ComboBox::findStringExact(int startAfter, std::string_view text) const
{
    return withControl<ComboWidget>(*this, CB_ERR, [&](ComboWidget* w) {
        // The whole item text must match; findString differs only in accepting a matching start.
        const int found = detail::findFrom(w->count(), startAfter, [w](int i) { return w->itemString(i); },
                                           [&](const std::string& s) { return kf::core::equalsNoCase(s, text); });
        return found < 0 ? CB_ERR : found;
    });
}

int ComboBox::findString(int startAfter, std::string_view prefix) const
{
    return withControl<ComboWidget>(*this, CB_ERR, [&](ComboWidget* w) {
        const int found = detail::findFrom(w->count(), startAfter, [w](int i) { return w->itemString(i); },
                                           [&](const std::string& s) { return kf::core::startsWithNoCase(s, prefix); });
        return found < 0 ? CB_ERR : found;
    });
}

bool ComboBox::setItemData(int index, LPARAM data)
{
    return withControl<ComboWidget>(*this, false, [&](ComboWidget* w) {
        if (index < 0 || index >= w->count()) return false;
        // Stored as a 64-bit integer in the item's user data, the form getItemData converts back.
        w->setItemData(index, QVariant::fromValue(static_cast<qlonglong>(data)));
        return true;
    });
}

LPARAM ComboBox::getItemData(int index) const
{
    return withControl<ComboWidget>(*this, LPARAM(CB_ERR), [&](ComboWidget* w) -> LPARAM {
        if (index < 0 || index >= w->count()) return CB_ERR;
        // An item that was never given data answers 0. A stored -1 cannot be told from CB_ERR.
        return static_cast<LPARAM>(w->itemData(index).toLongLong());
    });
}

void ComboBox::showDropDown(bool show)
{
    withControl<ComboWidget>(*this, [show](ComboWidget* w) {
        // Takes the same path as the user's opening and closing, so the drop-down and close-up
        // codes are sent for calls from code too.
        if (show) w->showPopup();
        else w->hidePopup();
    });
}

bool ComboBox::getDroppedState() const
{
    // Already false when CBN_CLOSEUP arrives, since hidePopup clears the flag at once and sends
    // the code later. It is still false during CBN_DROPDOWN, which goes out before the flag is
    // set.
    return withControl<ComboWidget>(*this, false, [](ComboWidget* w) { return w->dropped(); });
}

} // namespace kf::ui
