/*
 * Implements a list box on Qt's list widget, whose rows are painted either by Qt or by the dialog
 * that owns the control. The public ListBox methods reach the widget through withControl and work
 * on its items, which carry the text, the caller's data value and, for variable heights, their own
 * height. For owner-drawn lists the widget asks the owner for heights through measureItem, the
 * delegate hands those to Qt's layout, and painting goes back through the delegate to the owner.
 * Clicks and keys pass through the widget's event handlers, which raise the LBN_ notifications.
 */
#include "platform/ui/Controls.h"

#include "platform/ui/detail/ControlWidgets.h"
#include "platform/ui/detail/ListSearch.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include <limits>

namespace kf::ui {

namespace detail {

class ListBoxWidget;

namespace {

constexpr int kDataRole = Qt::UserRole;
// Set only on items with a height of their own; an item without this role takes the list's fixed
// height or Qt's default.
constexpr int kHeightRole = Qt::UserRole + 1;

// Connects Qt's layout and painting to the list's owner-draw rules. The bodies follow the widget
// class because they call its members, which are not yet declared here.
class ListBoxDelegate : public QStyledItemDelegate {
public:
    explicit ListBoxDelegate(ListBoxWidget* list);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    ListBoxWidget* m_list;
};

} // namespace

class ListBoxWidget : public KitControl<QListWidget> {
public:
    ListBoxWidget(ControlOwner* owner, const ControlTemplate& t, QWidget* parent) : KitControl(owner, t, parent)
    {
        setSelectionMode(hasStyle(kMultipleSel) ? QAbstractItemView::MultiSelection : QAbstractItemView::SingleSelection);
        // Rows may differ in height; with uniform sizes Qt would measure one item and apply its
        // size to the rest.
        setUniformItemSizes(false);
        if (!hasStyle(kBorder)) setFrameShape(QFrame::NoFrame);
        setItemDelegate(new ListBoxDelegate(this));
        if (hasStyle(kMultiColumn)) {
            // Filling downwards and wrapping at the bottom edge is what forms the columns; Adjust
            // wraps again when the list is resized.
            setFlow(QListView::TopToBottom);
            setWrapping(true);
            setResizeMode(QListView::Adjust);
        }
        // An owner-drawn list lays its rows or columns out to fit: it has no sideways scroll bar, which
        // would take height from rows measured to fill the list (also when a taller row brings up the
        // vertical one).
        if (ownerDrawn()) setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }

    bool ownerDrawn() const { return hasStyle(kOwnerDraw) || hasStyle(kOwnerDrawVariable); }
    std::string windowText() const override
    {
        const auto* item = currentItem();
        return item ? item->text().toStdString() : std::string();
    }
    // The window text is the current item's text, so there is no separate caption to set.
    void setWindowText(std::string_view) override {}

    int insert(int index, const QString& text, LPARAM data)
    {
        // A negative index or one past the end appends: with 3 items, both -1 and 7 give position
        // 3, while 1 inserts before the second item.
        const int at = index < 0 || index > count() ? count() : index;
        auto* item = new QListWidgetItem;
        // A list without strings drops the text, so getText later answers an empty string for the
        // item.
        if (!hasStyle(kNoStrings)) item->setText(text);
        item->setData(kDataRole, QVariant::fromValue(static_cast<qlonglong>(data)));
        // The owner measures before the item joins the list, so the height is in place for its
        // first layout. During the call the list's count does not yet include the item, and
        // itemData is the only way to identify it.
        if (hasStyle(kOwnerDrawVariable) && owner()) {
            MeasureItem measure;
            measure.controlType = ODT_LISTBOX;
            measure.controlId = m_id;
            measure.itemId = at;
            measure.itemData = data;
            measure.itemWidth = viewport()->width();
            // The fixed height is the proposal; it stands if the owner leaves the field alone.
            measure.itemHeight = fixedHeight();
            owner()->measureItem(measure);
            item->setData(kHeightRole, measure.itemHeight);
        }
        insertItem(at, item);
        return at;
    }
    // The height of every item of a fixed-height list, asked once from the dialog for owner-drawn lists.
    int fixedHeight()
    {
        if (m_fixedHeight > 0) return m_fixedHeight;
        // The font-based height is stored before the owner is asked, so a nested call from
        // measureItem returns it instead of asking again. It also remains when the owner answers
        // zero or less.
        m_fixedHeight = fontMetrics().height() + 2;
        if (hasStyle(kOwnerDraw) && owner()) {
            MeasureItem measure;
            measure.controlType = ODT_LISTBOX;
            measure.controlId = m_id;
            measure.itemId = 0;
            measure.itemWidth = viewport()->width();
            measure.itemHeight = m_fixedHeight;
            owner()->measureItem(measure);
            if (measure.itemHeight > 0) m_fixedHeight = measure.itemHeight;
        }
        return m_fixedHeight;
    }
    // Replaces the cached height, so the owner is no longer asked for it. The new layout makes the
    // delegate report its sizes again.
    void setFixedItemHeight(int height)
    {
        m_fixedHeight = height;
        doItemsLayout();
    }
    // Rows come out in ascending order, which lets keyPressEvent compare two snapshots directly.
    std::vector<int> selectedRows() const
    {
        std::vector<int> rows;
        for (int i = 0; i < count(); ++i)
            if (item(i)->isSelected()) rows.push_back(i);
        return rows;
    }
    // Answers -1 when nothing is selected. This is the selected row, not Qt's current row, which
    // can exist without being selected.
    int selectedRow() const
    {
        const auto items = selectedItems();
        return items.isEmpty() ? -1 : row(items.front());
    }
    void drawOwnerItem(QPainter* qp, const QStyleOptionViewItem& option, const QModelIndex& index)
    {
        DrawItem item;
        item.controlType = ODT_LISTBOX;
        item.controlId = m_id;
        item.itemId = index.row();
        item.action = ODA_DRAWENTIRE;
        item.state = ((option.state & QStyle::State_Selected) ? ODS_SELECTED : 0u) |
                     ((option.state & QStyle::State_HasFocus) ? ODS_FOCUS : 0u) | (isEnabled() ? 0u : ODS_DISABLED);
        item.control = windowOf(this);
        item.rect = Rect::fromSize(option.rect.x(), option.rect.y(), option.rect.width(), option.rect.height());
        item.itemData = static_cast<LPARAM>(index.data(kDataRole).toLongLong());
        qp->save();
        // The clip keeps the owner's drawing out of neighbouring rows; save and restore undo it,
        // along with painter changes made by the owner, before Qt paints the next item.
        qp->setClipRect(option.rect);
        ownerDraw(*qp, owner(), item);
        qp->restore();
    }

protected:
    // Selection reports come from the user's clicks and keys only; code that sets the selection is silent.
    void mousePressEvent(QMouseEvent* e) override
    {
        QListWidgetItem* hit = itemAt(e->position().toPoint());
        if (!hit) return; // a click below the items keeps the selection, as the desktop's list box does
        // The base class updates the selection first, so an owner that reacts to LBN_SELCHANGE
        // reads the new state. The report follows a left press on an item even if that item was
        // already selected.
        KitControl::mousePressEvent(e);
        if (e->button() == Qt::LeftButton && hasStyle(kNotify)) command(LBN_SELCHANGE);
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        KitControl::mouseDoubleClickEvent(e);
        if (e->button() == Qt::LeftButton && hasStyle(kNotify) && itemAt(e->position().toPoint())) command(LBN_DBLCLK);
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        // Qt decides which keys move the selection, so the state is compared before and after. A
        // multiple selection needs the whole list of rows: going from {1} to {1, 3} can leave
        // selectedRow at 1 although the selection changed.
        const int before = selectedRow();
        const std::vector<int> selectedBefore = selectedRows();
        KitControl::keyPressEvent(e);
        const bool changed = hasStyle(kMultipleSel) ? selectedRows() != selectedBefore : selectedRow() != before;
        if (hasStyle(kNotify) && changed) command(LBN_SELCHANGE);
    }
    void focusInEvent(QFocusEvent* e) override
    {
        KitControl::focusInEvent(e);
        // Focus reports do not depend on kNotify, unlike the selection and double-click reports.
        command(LBN_SETFOCUS);
    }
    void focusOutEvent(QFocusEvent* e) override
    {
        KitControl::focusOutEvent(e);
        command(LBN_KILLFOCUS);
    }

private:
    // 0 means not determined yet; fixedHeight fills it on first use.
    int m_fixedHeight = 0;
};

namespace {

// The list is also the delegate's QObject parent, so it deletes the delegate and m_list stays
// valid for the delegate's life.
ListBoxDelegate::ListBoxDelegate(ListBoxWidget* list) : QStyledItemDelegate(list), m_list(list) {}

void ListBoxDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // An owner-drawn list without an owner falls back to Qt's painting of the item text.
    if (m_list->ownerDrawn() && m_list->owner()) m_list->drawOwnerItem(painter, option, index);
    else QStyledItemDelegate::paint(painter, option, index);
}

QSize ListBoxDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // The item's own height wins, then the list's fixed height if owner-drawn; otherwise Qt's hint
    // stands.
    if (const QVariant h = index.data(kHeightRole); h.isValid()) size.setHeight(h.toInt());
    else if (m_list->ownerDrawn()) size.setHeight(m_list->fixedHeight());
    // An owner-drawn row spans the viewport, or one column, whose width comes from the grid set by
    // setColumnWidth.
    if (m_list->ownerDrawn()) size.setWidth(m_list->hasStyle(kMultiColumn) ? m_list->gridSize().width() : m_list->viewport()->width());
    return size;
}

} // namespace

QWidget* makeListBoxWidget(const ControlTemplate& t, ControlOwner* owner, QWidget* parent)
{
    return new ListBoxWidget(owner, t, parent);
}

} // namespace detail

using detail::ListBoxWidget;
using detail::toQString;
using detail::withControl;

namespace {
// These must equal the roles of the same names in detail: the widget and its delegate store and
// read item data and heights under those numbers, and the methods below use the same items.
constexpr int kDataRole = Qt::UserRole;
constexpr int kHeightRole = Qt::UserRole + 1;
} // namespace

int ListBox::addString(std::string_view text)
{
    return withControl<ListBoxWidget>(*this, LB_ERR, [&](ListBoxWidget* w) {
        // Sorting compares item texts, so a list that keeps no strings appends instead.
        // insertString and addItem ignore the sorted style, and mixing them with addString can
        // leave the order the search works on broken.
        const int index = w->hasStyle(kSorted) && !w->hasStyle(kNoStrings)
                              ? detail::sortedPosition(w->count(), text, [w](int i) { return w->item(i)->text().toStdString(); })
                              : w->count();
        return w->insert(index, toQString(text), 0);
    });
}

int ListBox::addItem(LPARAM data)
{
    return withControl<ListBoxWidget>(*this, LB_ERR, [&](ListBoxWidget* w) { return w->insert(-1, QString(), data); });
}

int ListBox::insertString(int index, std::string_view text)
{
    return withControl<ListBoxWidget>(*this, LB_ERR, [&](ListBoxWidget* w) { return w->insert(index, toQString(text), 0); });
}

int ListBox::insertItem(int index, LPARAM data)
{
    return withControl<ListBoxWidget>(*this, LB_ERR, [&](ListBoxWidget* w) { return w->insert(index, QString(), data); });
}

int ListBox::deleteString(int index)
{
    return withControl<ListBoxWidget>(*this, LB_ERR, [&](ListBoxWidget* w) {
        if (index < 0 || index >= w->count()) return LB_ERR;
        // takeItem removes the item from the widget and passes ownership to the caller, so it must
        // be deleted here. The answer is the number left: deleting one of 3 items gives 2.
        delete w->takeItem(index);
        return w->count();
    });
}

void ListBox::resetContent()
{
    // Deletes the items but keeps the cached fixed height for those added later.
    withControl<ListBoxWidget>(*this, [](ListBoxWidget* w) { w->clear(); });
}

int ListBox::getCount() const
{
    return withControl<ListBoxWidget>(*this, 0, [](ListBoxWidget* w) { return w->count(); });
}

int ListBox::getCurSel() const
{
    return withControl<ListBoxWidget>(*this, LB_ERR, [](ListBoxWidget* w) { return w->selectedRow(); });
}

int ListBox::setCurSel(int index)
{
    return withControl<ListBoxWidget>(*this, LB_ERR, [&](ListBoxWidget* w) {
        // An index out of range, such as -1, is also the way to clear the selection; LB_ERR is the
        // answer even though the clearing worked.
        if (index < 0 || index >= w->count()) {
            w->clearSelection();
            w->setCurrentItem(nullptr);
            return LB_ERR;
        }
        // ClearAndSelect drops other selected rows, in a multiple-selection list too. No
        // LBN_SELCHANGE follows, since the reports come from the event handlers.
        w->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
        w->scrollToItem(w->item(index));
        return index;
    });
}

int ListBox::getTopIndex() const
{
    return withControl<ListBoxWidget>(*this, 0, [](ListBoxWidget* w) {
        // Probes one pixel inside the viewport's corner for the first visible item; an empty list,
        // or no item at that point, gives 0.
        const QListWidgetItem* top = w->itemAt(QPoint(1, 1));
        return top ? w->row(top) : 0;
    });
}

int ListBox::setTopIndex(int index)
{
    return withControl<ListBoxWidget>(*this, LB_ERR, [&](ListBoxWidget* w) {
        // Success answers 0, not the index, so callers should compare with LB_ERR.
        if (index < 0 || index >= w->count()) return LB_ERR;
        w->scrollToItem(w->item(index), QAbstractItemView::PositionAtTop);
        return 0;
    });
}

std::string ListBox::getText(int index) const
{
    return withControl<ListBoxWidget>(*this, std::string(), [&](ListBoxWidget* w) {
        return index >= 0 && index < w->count() ? w->item(index)->text().toStdString() : std::string();
    });
}

int ListBox::findStringExact(int startAfter, std::string_view text) const
{
    return withControl<ListBoxWidget>(*this, LB_ERR, [&](ListBoxWidget* w) {
        const int found = detail::findFrom(w->count(), startAfter, [w](int i) { return w->item(i)->text().toStdString(); },
                                           [&](const std::string& s) { return kf::core::equalsNoCase(s, text); });
        return found < 0 ? LB_ERR : found;
    });
}

bool ListBox::setItemData(int index, LPARAM data)
{
    return withControl<ListBoxWidget>(*this, false, [&](ListBoxWidget* w) {
        if (index < 0 || index >= w->count()) return false;
        w->item(index)->setData(kDataRole, QVariant::fromValue(static_cast<qlonglong>(data)));
        return true;
    });
}

LPARAM ListBox::getItemData(int index) const
{
    return withControl<ListBoxWidget>(*this, LPARAM(LB_ERR), [&](ListBoxWidget* w) -> LPARAM {
        // An item whose stored data equals LB_ERR cannot be told from a bad index by the result
        // alone.
        if (index < 0 || index >= w->count()) return LB_ERR;
        return static_cast<LPARAM>(w->item(index)->data(kDataRole).toLongLong());
    });
}

int ListBox::getItemHeight(int index) const
{
    return withControl<ListBoxWidget>(*this, LB_ERR, [&](ListBoxWidget* w) {
        // An index out of range is not an error here: it gets the fixed height, as does an item
        // without its own.
        if (index >= 0 && index < w->count())
            if (const QVariant h = w->item(index)->data(kHeightRole); h.isValid()) return h.toInt();
        return w->fixedHeight();
    });
}

bool ListBox::setItemHeight(int index, int height)
{
    return withControl<ListBoxWidget>(*this, false, [&](ListBoxWidget* w) {
        if (height <= 0) return false;
        // With variable heights only the given item changes and the index must be valid; otherwise
        // the height goes to the whole list and the index is ignored.
        if (w->hasStyle(kOwnerDrawVariable)) {
            if (index < 0 || index >= w->count()) return false;
            w->item(index)->setData(kHeightRole, height);
            w->doItemsLayout();
        } else {
            w->setFixedItemHeight(height);
        }
        return true;
    });
}

Rect ListBox::getItemRect(int index) const
{
    return withControl<ListBoxWidget>(*this, Rect(), [&](ListBoxWidget* w) {
        if (index < 0 || index >= w->count()) return Rect();
        // The rectangle is in viewport coordinates and moves with scrolling, so an item scrolled
        // out of view can have a negative y.
        const QRect r = w->visualItemRect(w->item(index));
        return Rect::fromSize(r.x(), r.y(), r.width(), r.height());
    });
}

void ListBox::setColumnWidth(int width)
{
    withControl<ListBoxWidget>(*this, [&](ListBoxWidget* w) {
        // The grid gives each cell this width and the fixed height, and the delegate reads the
        // width back from it. The height is taken now, so it does not follow a later change.
        w->setGridSize(QSize(width, w->fixedHeight()));
        w->doItemsLayout();
    });
}

int ListBox::setSel(bool select, int index)
{
    return withControl<ListBoxWidget>(*this, LB_ERR, [&](ListBoxWidget* w) {
        // Index -1 addresses all items, hence the lower bound of -1 rather than 0. A
        // single-selection list is refused; setCurSel serves that case.
        if (!w->hasStyle(kMultipleSel) || index < -1 || index >= w->count()) return LB_ERR;
        if (index == -1) {
            for (int i = 0; i < w->count(); ++i) w->item(i)->setSelected(select);
        } else {
            w->item(index)->setSelected(select);
        }
        return 0;
    });
}

int ListBox::getSel(int index) const
{
    return withControl<ListBoxWidget>(*this, LB_ERR, [&](ListBoxWidget* w) {
        if (index < 0 || index >= w->count()) return LB_ERR;
        return w->item(index)->isSelected() ? 1 : 0;
    });
}

int ListBox::getSelCount() const
{
    return withControl<ListBoxWidget>(*this, LB_ERR, [](ListBoxWidget* w) {
        // The count is defined for multiple selection alone; getSelItems works for both modes and
        // gives at most one row for a single selection.
        return w->hasStyle(kMultipleSel) ? static_cast<int>(w->selectedRows().size()) : LB_ERR;
    });
}

std::vector<int> ListBox::getSelItems() const
{
    return withControl<ListBoxWidget>(*this, std::vector<int>(), [](ListBoxWidget* w) { return w->selectedRows(); });
}

std::pair<int, bool> ListBox::itemFromPoint(Point point) const
{
    return withControl<ListBoxWidget>(*this, std::pair<int, bool>(0, true), [&](ListBoxWidget* w) {
        const QPoint p(point.x, point.y);
        if (const QListWidgetItem* hit = w->itemAt(p)) return std::pair<int, bool>(w->row(hit), false);
        // Outside every item: the nearest one, flagged as outside.
        int best = 0;
        long bestDistance = std::numeric_limits<long>::max();
        for (int i = 0; i < w->count(); ++i) {
            const QRect r = w->visualItemRect(w->item(i));
            // The distance is the horizontal gap plus the vertical gap, each 0 while the point is
            // within the item's span. With rows at y 0..19 and 20..39, a point at y 45 below them
            // is 26 from row 0 and 6 from row 1, so the answer is 1, flagged true.
            const long dx = p.x() < r.left() ? r.left() - p.x() : p.x() > r.right() ? p.x() - r.right() : 0;
            const long dy = p.y() < r.top() ? r.top() - p.y() : p.y() > r.bottom() ? p.y() - r.bottom() : 0;
            // The strict comparison keeps the lower index on a tie. An empty list skips the loop
            // and answers index 0 with the outside flag, so that index need not exist.
            if (dx + dy < bestDistance) {
                bestDistance = dx + dy;
                best = i;
            }
        }
        return std::pair<int, bool>(best, true);
    });
}

} // namespace kf::ui
