/*
 * Backs the ListView control with Qt item views while callers keep speaking in Win32 list view
 * terms: item states, masks and notifications. ListView's methods run against a ListViewWidget,
 * which holds the row model and one view, a tree for report style or an icon list otherwise.
 * Mouse, key and focus events pass through InputView, which wraps Qt's handling in batches so that
 * state changes go to the owner as compact notifications. The widget remembers the state last
 * reported for each row, and that record has to be kept in step whenever rows are inserted or
 * removed.
 */
#include "platform/ui/Controls.h"

#include "platform/ui/detail/ControlWidgets.h"
#include "platform/ui/detail/ImageImpl.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <vector>

namespace kf::ui {

namespace detail {

// Its result fills the key field of LVN_KEYDOWN; keyDown hands it the Qt key code.
unsigned virtualKeyOf(int qtKey);

// Declared ahead because the model and the views hold a pointer to the widget. Their methods that
// call into it are defined after the class, where it is complete.
class ListViewWidget;

namespace {

// One item. The texts may be fewer than the columns, and a missing one reads as empty: insertItem
// stores a single text, so in a list of three columns the item has texts.size() == 1 until
// setItemText grows it.
struct Row {
    std::vector<QString> texts;
    // Index into the image list in use; a negative value means the item shows no picture.
    int image = -1;
    // The caller's own value: it is handed back by getItemData and sent along with notifications
    // such as LVN_ITEMCHANGED, but not interpreted here.
    LPARAM data = 0;
    unsigned overlay = 0; // the LVIS_OVERLAYMASK bits of the item's state
    bool checked = false; // the item's check box, shown with LVS_EX_CHECKBOXES
};

// A flat table over two public vectors. Code that edits a row in place has to call changed() or
// changedAll() itself for the view to repaint, and code that adds or removes rows or columns has
// to go through the methods below, so that the view's selection and current index follow.
class ListViewModel : public QAbstractTableModel {
public:
    explicit ListViewModel(ListViewWidget* list) : m_list(list) {}
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : static_cast<int>(rows.size()); }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        // One column is reported even before a heading exists; otherwise an icon view, which needs
        // no headings, would have nothing to show.
        return parent.isValid() ? 0 : std::max(1, static_cast<int>(headings.size()));
    }
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // Checked against the headings and not columnCount(): without headings column 0 exists but
        // has no title.
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= static_cast<int>(headings.size()))
            return {};
        return headings[static_cast<std::size_t>(section)];
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Repaints a whole row: with three columns, changed(2) covers the cells (2, 0) to (2, 2). Rows
    // out of range are ignored.
    void changed(int row)
    {
        if (row >= 0 && row < rowCount()) emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    }
    void changedAll()
    {
        // An empty model has no last row to name in the signal, so nothing is emitted.
        if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    }
    // The position must lie between 0 and the number of rows, the latter meaning at the end;
    // insertItem brings it into that range before calling.
    void insertRowAt(int at, Row row)
    {
        beginInsertRows({}, at, at);
        rows.insert(rows.begin() + at, std::move(row));
        endInsertRows();
    }
    // Needs an existing row. The selection model reacts between begin and end, so selection
    // signals can arrive while the row is still in the vector; deleteItem holds them back with a
    // batch.
    void removeRowAt(int at)
    {
        beginRemoveRows({}, at, at);
        rows.erase(rows.begin() + at);
        endRemoveRows();
    }
    // A reset makes the selection model drop both the selection and the current item.
    void clearRows()
    {
        beginResetModel();
        rows.clear();
        endResetModel();
    }
    void insertColumnAt(int at, const QString& heading)
    {
        // The first heading takes the place of the column that columnCount() reports anyway, so
        // the count stays 1 and an announced insertion would make the view count two. The model is
        // reset instead; from the second heading on the count really grows, 1 to 2 and so forth.
        const bool grows = !headings.empty();
        if (grows) beginInsertColumns({}, at, at);
        else beginResetModel();
        headings.insert(headings.begin() + at, heading);
        // Texts from the new column on move one to the right: {a, b} becomes {a, empty, b} for a
        // column at 1. At 2 the row is left as it is, since a missing text reads as empty.
        for (Row& r : rows)
            if (static_cast<int>(r.texts.size()) > at) r.texts.insert(r.texts.begin() + at, QString());
        if (grows) endInsertColumns();
        else endResetModel();
    }

    std::vector<Row> rows;
    std::vector<QString> headings;

private:
    // Not owned. The widget holds this model as a member, so the pointer is good for the model's
    // whole life.
    ListViewWidget* m_list;
};

// The item views, with their input wrapped so that the list reports clicks, keys and state changes the
// way the system's list view does.
template <typename View> class InputView : public View {
public:
    InputView(ListViewWidget* list, QWidget* parent) : View(parent), m_list(list) {}

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    // The widget that also deletes this view in its destructor, so it outlives the view.
    ListViewWidget* m_list;
};

} // namespace

// The control itself: a plain widget filled by its view. The style picks the view's class once, in
// the constructor, and the view stays the same until the widget goes. Points and rectangles
// exchanged with the owner are relative to this widget, header included, whereas the view works in
// the coordinates of its viewport.
class ListViewWidget : public KitControl<QWidget> {
public:
    // The model merely stores the pointer it gets here; it must not call the widget while it is
    // being constructed.
    ListViewWidget(ControlOwner* owner, const ControlTemplate& t, QWidget* parent)
        : KitControl(owner, t, parent), m_model(this)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        if (hasStyle(kReportView)) {
            auto* tree = new InputView<QTreeView>(this, this);
            // The tree view serves as a table with a header: no branch arrows, no room kept for
            // them, nothing to expand.
            tree->setRootIsDecorated(false);
            tree->setItemsExpandable(false);
            // Lets the view measure one row and take its height for the others, which holds as
            // long as the rows are equally tall.
            tree->setUniformRowHeights(true);
            tree->setAllColumnsShowFocus(hasStyle(kFullRowSelect));
            tree->header()->setVisible(!hasStyle(kNoColumnHeader));
            // A stretched last section would override the width that insertColumn or
            // setColumnWidth gives it.
            tree->header()->setStretchLastSection(false);
            tree->header()->setSectionsMovable(false);
            m_view = tree;
        } else {
            auto* list = new InputView<QListView>(this, this);
            list->setViewMode(QListView::IconMode);
            // Users cannot drag items about, and with Adjust the icons flow anew when the control
            // is resized.
            list->setMovement(QListView::Static);
            list->setResizeMode(QListView::Adjust);
            list->setWrapping(true);
            list->setWordWrap(true);
            // Holds until a spacing is set; fitCells then switches to measuring item by item.
            list->setUniformItemSizes(true);
            m_view = list;
        }
        if (hasStyle(kNoScroll)) {
            m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        }
        m_view->setFrameShape(hasStyle(kBorder) ? QFrame::StyledPanel : QFrame::NoFrame);
        // Setting the model creates the view's selection model, so the connections to
        // selectionModel() further down have to come after it.
        m_view->setModel(&m_model);
        m_view->setSelectionMode(hasStyle(kSingleSelection) ? QAbstractItemView::SingleSelection : QAbstractItemView::ExtendedSelection);
        m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
        // Qt's own item editing stays off because labels are edited with a separate edit control,
        // see beginLabelEdit.
        m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // Focus given to the control lands on the view, whose focus events are what the owner
        // hears of.
        setFocusProxy(m_view);
        layout->addWidget(m_view);
        // One user action can fire both signals. That does no harm, because the handler compares
        // each row with its last report and finds nothing new the second time.
        connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { stateMayHaveChanged(); });
        connect(m_view->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { stateMayHaveChanged(); });
        m_editTimer.setSingleShot(true);
        // Rows can disappear while the timer runs, hence the range check before the edit begins.
        connect(&m_editTimer, &QTimer::timeout, this, [this] {
            if (m_pendingEditRow >= 0 && m_pendingEditRow < rowCount()) beginLabelEdit(m_pendingEditRow);
        });
    }
    ~ListViewWidget() override
    {
        // The view goes before the model it shows, and reports nothing on its way out.
        m_view->selectionModel()->disconnect(this);
        // Left to the base class, the view would be deleted as a child widget only after the
        // members, m_model among them, were gone.
        delete m_view;
    }

    // A list has no caption: reading gives an empty text, and a text set is dropped.
    std::string windowText() const override { return {}; }
    void setWindowText(std::string_view) override {}

    QAbstractItemView* view() const { return m_view; }
    ListViewModel& model() { return m_model; }
    bool isReport() const { return hasStyle(kReportView); }
    int rowCount() const { return m_model.rowCount(); }
    // A row or column out of range gives an invalid index.
    QModelIndex indexOf(int row, int column = 0) const { return m_model.index(row, column); }

    // Report style draws from the small list and icon style from the normal one; the other list
    // can be set and read back but is not shown.
    const ImageList& images() const { return isReport() ? m_small : m_normal; }
    void setImages(const ImageList& list, int which)
    {
        (which == LVSIL_SMALL ? m_small : m_normal) = list;
        // The size comes from the list this view draws from, not from the one just passed: setting
        // the small list on an icon view leaves the icons at their size. A list without a size
        // changes nothing either.
        const Size size = images().imageSize();
        if (size.cx > 0) m_view->setIconSize(QSize(size.cx, size.cy));
        m_model.changedAll();
    }
    ImageList imageList(int which) const { return which == LVSIL_SMALL ? m_small : m_normal; }
    unsigned extendedStyle() const { return m_extended; }
    // Boxes that appear or go with the style are no change of an item's state: nothing is reported.
    void setExtendedStyle(unsigned style)
    {
        m_extended = style;
        // The record may be shorter than the rows; entries added here start as state 0.
        m_reported.resize(static_cast<std::size_t>(rowCount()), 0);
        for (int row = 0; row < rowCount(); ++row) {
            unsigned& reported = m_reported[static_cast<std::size_t>(row)];
            // Takes over the check box bits alone, so a selection change not yet reported is still
            // found later. A row last reported as 0x0002 (selected) that gains a clear box is
            // recorded as 0x1002.
            reported = (reported & ~LVIS_STATEIMAGEMASK) | (stateOf(row) & LVIS_STATEIMAGEMASK);
        }
        m_model.changedAll();
    }
    bool hasCheckBoxes() const { return (m_extended & LVS_EX_CHECKBOXES) != 0; }
    // The icon spacing as cells: as wide as the spacing or the widest word of a label, and as tall as the
    // tallest icon with its label wrapped to that width, where the spacing is shorter.
    void setIconSpacing(QSize spacing)
    {
        // Kept so that arrange() can fit the cells again after labels, images or fonts have
        // changed.
        m_iconSpacing = spacing;
        fitCells();
    }
    void fitCells()
    {
        auto* list = qobject_cast<QListView*>(m_view);
        // Does nothing in a report view, or while the spacing is unset or negative.
        if (!list || !m_iconSpacing.isValid()) return;
        // Items sized one by one: a uniform size would give every label the first one's room.
        list->setUniformItemSizes(false);
        // A word of a label is never broken: the cell grows to the widest word.
        const QFontMetrics metrics(list->font());
        // Mirrors the room the style leaves beside an item's text: with a focus margin of 2 that
        // is 2 * (2 + 1) = 6 pixels.
        const int margins = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
        // Starts from the requested width and only grows. With a spacing of 75, margins of 6 and a
        // longest word of 80 pixels, the cell becomes 80 + 6 + 2 = 88 wide.
        int widest = m_iconSpacing.width();
        for (int row = 0; row < rowCount(); ++row)
            for (const QString& word : m_model.data(indexOf(row), Qt::DisplayRole).toString().split(QLatin1Char(' '), Qt::SkipEmptyParts))
                widest = std::max(widest, metrics.horizontalAdvance(word) + margins + 2);   // 2: rounding of glyph edges
        // Labels are measured at their own size, then every item takes the whole cell: the icons line up
        // at the cells' tops and each label starts right below its icon, however many lines it wraps to.
        m_cell = QSize();
        // The width has to be in place before measuring, since labels wrap to it; the height is
        // provisional. While m_cell is invalid the model gives no size hint, so sizeHintForIndex
        // measures the label instead of returning the previous cell.
        list->setGridSize(QSize(widest, m_iconSpacing.height()));
        int tallest = m_iconSpacing.height();
        // A measured height holds for one combination of these five values. If one of them
        // differs, the stored heights are thrown away and the labels measured afresh.
        if (m_heights.grid != list->gridSize() || m_heights.icons != list->iconSize() || m_heights.font != list->font() ||
            m_heights.style != list->style() || m_heights.extended != m_extended) {
            m_heights = MeasuredHeights{list->gridSize(), list->iconSize(), list->font(), list->style(), m_extended, {}};
        }
        for (int row = 0; row < rowCount(); ++row) {
            const Row& r = m_model.rows[static_cast<std::size_t>(row)];
            // What else a row's height depends on: whether it shows a picture.
            const QString key = (r.image >= 0 ? QLatin1Char('+') : QLatin1Char('-')) + (r.texts.empty() ? QString() : r.texts[0]);
            // The sign keeps two rows of the same label apart: with a picture the key is "+Name",
            // without one "-Name".
            auto found = m_heights.byLabel.constFind(key);
            // Only a label not seen before is laid out and measured. The insertion returns the new
            // entry, so the iterator is valid on both paths.
            if (found == m_heights.byLabel.constEnd()) found = m_heights.byLabel.insert(key, list->sizeHintForIndex(indexOf(row)).height());
            tallest = std::max(tallest, *found);
        }
        // From here on the model answers the size and alignment roles with this cell, which is why
        // it is set only after the measuring loop has ended.
        m_cell = QSize(widest, tallest);
        list->setGridSize(m_cell);
    }
    // The size of every item of an icon view once its cells are fitted; invalid before, and in a report view.
    QSize cellSize() const { return m_cell; }
    // While unset, the model returns nothing for the colour and the view uses its palette. Whoever
    // sets one of the two has to call changedAll() to have it shown.
    std::optional<QColor> textColour;
    std::optional<QColor> textBackground;

    // State of a row as the system reports it: selection, focus and overlay bits.
    unsigned stateOf(int row) const
    {
        // The row must exist: the vector is read without a check, so callers test the range first.
        const QModelIndex index = indexOf(row);
        const Row& item = m_model.rows[static_cast<std::size_t>(row)];
        unsigned state = item.overlay;
        // Check boxes are told as state images, 1 for clear and 2 for checked, in bits 12 to 15:
        // 0x1000 and 0x2000. A checked row that is selected and focused gives 0x2000 + 0x0002 +
        // 0x0001 = 0x2003; without boxes these bits are 0.
        if (hasCheckBoxes()) state |= INDEXTOSTATEIMAGEMASK(item.checked ? 2 : 1);
        if (m_view->selectionModel()->isSelected(index)) state |= LVIS_SELECTED;
        // Focus belongs to the row, whichever of its columns is current.
        if (m_view->selectionModel()->currentIndex().row() == row && m_view->selectionModel()->currentIndex().isValid())
            state |= LVIS_FOCUSED;
        return state;
    }
    // Reports LVN_ITEMCHANGED for every row whose state differs from the last report: rows that lose
    // bits first, then rows that gain them, each row once with its whole old and new state.
    void stateMayHaveChanged()
    {
        // Inside a batch nothing is compared; the outermost endBatch calls again.
        if (m_batch > 0) return;
        m_reported.resize(static_cast<std::size_t>(rowCount()), 0);
        // When the selection and focus move from row 2 to row 5, row 2 goes from 0x3 to 0 and is
        // losing, while row 5 goes from 0 to 0x3 and is gaining, so the owner hears of row 2
        // first. A row that loses one bit and gains another counts as losing.
        std::vector<std::pair<int, unsigned>> losing, gaining;
        for (int row = 0; row < rowCount(); ++row) {
            const unsigned now = stateOf(row);
            const unsigned before = m_reported[static_cast<std::size_t>(row)];
            if (now == before) continue;
            ((before & ~now) != 0 ? losing : gaining).emplace_back(row, before);
        }
        for (const auto* group : {&losing, &gaining}) {
            for (const auto& [row, before] : *group) {
                // The owner's handler may delete rows or change states in between, so the row is
                // checked again and its state read anew.
                if (row >= rowCount()) continue;
                const unsigned now = stateOf(row);
                // Recorded before the notification goes out: a handler that changes the selection
                // runs this method again, and would otherwise still find this row different.
                m_reported[static_cast<std::size_t>(row)] = now;
                NotifyInfo info;
                info.item = row;
                info.newState = now;
                info.oldState = before;
                info.changed = LVIF_STATE;
                info.itemData = m_model.rows[static_cast<std::size_t>(row)].data;
                notify(LVN_ITEMCHANGED, info);
            }
        }
    }
    // Batches nest, and each needs its endBatch. Only the difference between the last report and
    // the final state is told, so a row deselected and selected again within a batch is not
    // mentioned.
    void beginBatch() { ++m_batch; }
    void endBatch()
    {
        if (--m_batch == 0) stateMayHaveChanged();
    }
    // A new item comes with a clear box, which is no change to report.
    void rowInserted(int at)
    {
        const unsigned initial = hasCheckBoxes() ? INDEXTOSTATEIMAGEMASK(1) : 0;
        // Shifts the later entries along with their rows; without this they would be compared with
        // a neighbour's state and changes reported that never happened. The position is capped for
        // a record shorter than the rows: at 5 with 3 entries, the new one goes to 3.
        m_reported.insert(m_reported.begin() + std::min<std::size_t>(static_cast<std::size_t>(at), m_reported.size()), initial);
    }
    // The counterpart for a deleted row, called before the model drops it. An entry missing from
    // the record is ignored.
    void rowRemoved(int at)
    {
        if (at >= 0 && static_cast<std::size_t>(at) < m_reported.size()) m_reported.erase(m_reported.begin() + at);
    }
    void rowsCleared() { m_reported.clear(); }

    // Client coordinates of the list (its header included) from and to the view's viewport.
    QPoint toViewport(Point p) const { return m_view->viewport()->mapFrom(this, QPoint(p.x, p.y)); }
    // Moves the corner and keeps the size. Below a header 24 pixels high in a frameless list, a
    // cell at the top left of the viewport starts at (0, 24).
    Rect fromViewport(const QRect& r) const
    {
        const QPoint topLeft = m_view->viewport()->mapTo(this, r.topLeft());
        return Rect::fromSize(topLeft.x(), topLeft.y(), r.width(), r.height());
    }
    // Takes a point of the widget and tests the check box first, then the icon; the rest of the
    // item counts as label. A point that meets no item gives a default HitTest.
    ListView::HitTest hitTest(Point p) const
    {
        ListView::HitTest hit;
        const QPoint vp = toViewport(p);
        // Points on the header or a scroll bar lie outside the viewport and are turned away before
        // the view is asked for an item.
        const QModelIndex index = m_view->viewport()->rect().contains(vp) ? m_view->indexAt(vp) : QModelIndex();
        if (!index.isValid()) return hit;
        hit.item = index.row();
        hit.subItem = index.column();
        const QRect cell = m_view->visualRect(index);
        const QSize icon = m_view->iconSize();
        const QRect box = checkBoxRect(index);
        if (box.contains(vp)) {
            hit.flags = LVHT_ONITEMSTATEICON;
            return hit;
        }
        // In a report row the icon begins behind the box. QRect::right() is the last pixel inside,
        // so a box ending at 18 puts the icon at 19.
        const int iconLeft = box.isValid() && isReport() ? box.right() + 1 : cell.left();
        QRect iconRect;
        // An icon view centres the picture at the top of the cell: a 32 pixel icon in a cell 100
        // wide starts (100 - 32) / 2 = 34 pixels in.
        if (!isReport()) iconRect = QRect(cell.left() + (cell.width() - icon.width()) / 2, cell.top(), icon.width(), icon.height() + 2);
        else if (index.column() == 0 && m_model.rows[static_cast<std::size_t>(index.row())].image >= 0)
            iconRect = QRect(iconLeft, cell.top(), icon.width() + 4, cell.height());
        // In a report view, subitems and rows without a picture leave the icon rectangle empty,
        // and an empty rectangle contains no point, so they count as label.
        hit.flags = iconRect.contains(vp) ? LVHT_ONITEMICON : LVHT_ONITEMLABEL;
        return hit;
    }
    // Where the view draws an item's check box (viewport coordinates); empty without check boxes.
    QRect checkBoxRect(const QModelIndex& index) const
    {
        if (!hasCheckBoxes() || !index.isValid() || index.column() != 0) return {};
        // The style derives the box's place from what the item holds, so the option has to
        // describe the text, the picture, if there is one, and the icon size as the item shows
        // them.
        QStyleOptionViewItem option;
        option.initFrom(m_view);
        option.rect = m_view->visualRect(index);
        option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
        if (m_model.rows[static_cast<std::size_t>(index.row())].image >= 0) option.features |= QStyleOptionViewItem::HasDecoration;
        option.decorationSize = m_view->iconSize();
        option.showDecorationSelected = true;
        option.text = m_model.data(index, Qt::DisplayRole).toString();
        return m_view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, m_view);
    }
    void click(QMouseEvent* e, int code)
    {
        // Mouse events reach the view in viewport coordinates, while hitTest and the notification
        // expect the widget's.
        const QPoint c = m_view->viewport()->mapTo(this, e->position().toPoint());
        const Point p{c.x(), c.y()};
        const ListView::HitTest hit = hitTest(p);
        NotifyInfo info;
        info.item = hit.item;
        info.subItem = hit.subItem;
        info.point = p;
        // A click beside the items is reported too, but carries no item data.
        if (hit.item >= 0) info.itemData = m_model.rows[static_cast<std::size_t>(hit.item)].data;
        notify(code, info);
    }
    // Whatever the owner answers is dropped, and the view gets the key as well.
    bool keyDown(QKeyEvent* e)
    {
        NotifyInfo info;
        info.key = virtualKeyOf(e->key());
        notify(LVN_KEYDOWN, info);
        return true;
    }
    void focusChanged(bool in)
    {
        NotifyInfo info;
        notify(in ? NM_SETFOCUS : NM_KILLFOCUS, info);
    }

    // Label editing: the editor is an edit control over the item's first column, a child of the list.
    void setLabelEditor(Edit* editor) { m_editorControl = editor; }
    // Waits out the double click interval. Scheduling again restarts the wait, for the new row.
    void scheduleLabelEdit(int row)
    {
        m_pendingEditRow = row;
        m_editTimer.start(QApplication::doubleClickInterval());
    }
    // The pending row keeps its number, but only the timer's handler reads it, so stopping the
    // timer is enough.
    void cancelScheduledEdit() { m_editTimer.stop(); }
    // Opens an editor over the row's label and returns it, or null if the row does not exist, no
    // Edit is attached or the owner refuses. Both editLabel and the delayed click end up here.
    QWidget* beginLabelEdit(int row)
    {
        m_editTimer.stop();
        if (row < 0 || row >= rowCount() || !m_editorControl) return nullptr;
        // An edit still open is dropped without its text before the next one begins.
        finishLabelEdit(false);
        // The editor exists, hidden, when the dialog hears of the edit: it may fill and place it.
        m_editRow = row;
        auto* editor = static_cast<QLineEdit*>(createEditWidget(owner(), m_id, this));
        editor->hide();
        m_editor = editor;
        m_editorControl->bind(windowOf(editor));
        const Rect cell = fromViewport(m_view->visualRect(indexOf(row, 0)));
        // Narrow columns still get a usable field: a cell 25 pixels wide has an editor of 40.
        editor->setGeometry(cell.left, cell.top, std::max(cell.width(), 40), cell.height());
        {
            const QSignalBlocker quiet(editor); // the first text is no change of the user's
            editor->setText(m_model.rows[static_cast<std::size_t>(row)].texts.empty() ? QString()
                                                                                        : m_model.rows[static_cast<std::size_t>(row)].texts[0]);
        }
        NotifyInfo info;
        info.item = row;
        info.itemData = m_model.rows[static_cast<std::size_t>(row)].data;
        // The handler may also have ended this edit itself, in which case m_editor no longer
        // points to this editor.
        if (notify(LVN_BEGINLABELEDIT, info) != 0 || m_editor != editor) { // the dialog refused
            // The shared fields are cleared only if they still belong to this editor; otherwise
            // they are already empty or describe another edit.
            if (m_editor == editor) {
                m_editor = nullptr;
                m_editRow = -1;
                m_editorControl->bind(Window());
            }
            editor->deleteLater();
            return nullptr;
        }
        // Selecting after the notification also covers a text the owner has put in. The event
        // filter comes only now, so that events during the setup cannot finish the edit.
        editor->selectAll();
        editor->installEventFilter(this);
        editor->show();
        editor->raise();
        editor->setFocus(Qt::OtherFocusReason);
        return editor;
    }
    // Ends the open edit, if there is one. With accept the text goes to the owner, who decides by
    // the return value whether the label takes it; without accept the notification carries no text
    // and the label stays.
    void finishLabelEdit(bool accept)
    {
        // Hiding the editor or the owner's handler may lead back here; the flag makes such a
        // nested call return at once.
        if (!m_editor || m_ending) return;
        m_ending = true;
        // A guarded pointer of its own, since m_editor is cleared before the notification and the
        // widget might be destroyed during it.
        QPointer<QLineEdit> editor = m_editor;
        const int row = m_editRow;
        NotifyInfo info;
        info.item = row;
        if (accept) info.text = editor->text().toStdString();
        // Removed before hiding, because the focus lost through hide() would otherwise queue
        // another finish.
        editor->removeEventFilter(this);
        editor->hide();
        // From here on editor() gives null, so getEditControl reports no edit while the owner
        // handles the end of this one.
        m_editor = nullptr;
        // If no row has this number any more, nothing is sent and the text is dropped.
        const LRESULT keep = row >= 0 && row < rowCount() ? notify(LVN_ENDLABELEDIT, info) : 0;
        // The row is checked once more because the handler may have deleted items.
        if (keep != 0 && info.text && row < rowCount()) {
            auto& texts = m_model.rows[static_cast<std::size_t>(row)].texts;
            if (texts.empty()) texts.resize(1);
            texts[0] = QString::fromStdString(*info.text);
            m_model.changed(row);
        }
        if (m_editorControl) m_editorControl->bind(Window());
        if (editor) editor->deleteLater();
        m_editRow = -1;
        m_ending = false;
        // The hidden editor held the focus, so it is handed back to the view.
        m_view->setFocus(Qt::OtherFocusReason);
    }
    QWidget* editor() const { return m_editor; }

protected:
    // Watches the label editor: Enter accepts, Escape cancels. Returning true keeps the key from
    // going on to the editor or to the dialog around the list.
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (watched == m_editor) {
            if (e->type() == QEvent::KeyPress) {
                const int key = static_cast<QKeyEvent*>(e)->key();
                if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                    finishLabelEdit(true);
                    return true;
                }
                if (key == Qt::Key_Escape) {
                    finishLabelEdit(false);
                    return true;
                }
            } else if (e->type() == QEvent::FocusOut) {
                // Leaving the field accepts the text, but a popup such as its context menu, or a
                // switch to another window, keeps the edit open. The finish is put off to the
                // event loop because it moves the focus itself, which should not happen within a
                // focus change. If the edit has ended by then, it does nothing.
                const auto reason = static_cast<QFocusEvent*>(e)->reason();
                if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
                    QTimer::singleShot(0, this, [this] { finishLabelEdit(true); });
            }
        }
        return KitControl::eventFilter(watched, e);
    }

private:
    ListViewModel m_model;
    QAbstractItemView* m_view = nullptr;
    ImageList m_normal;
    ImageList m_small;
    // For each row, the state the owner was last told; stateMayHaveChanged compares against it.
    std::vector<unsigned> m_reported;
    unsigned m_extended = 0;
    // Depth of nested batches; reports wait until it is back to 0.
    int m_batch = 0;
    QSize m_iconSpacing;   // invalid until the owner sets a spacing
    QSize m_cell;          // the fitted cell of an icon view, every item's size
    // The heights of labels measured at one grid, font, icon size and style: a list filled again with
    // the same labels (the tray panel at each device update) measures none of them again.
    struct MeasuredHeights {
        QSize grid;
        QSize icons;
        QFont font;
        // Used for comparison only, never dereferenced.
        const QStyle* style = nullptr;
        // Part of the conditions because a check box takes up room beside the label.
        unsigned extended = 0;
        QHash<QString, int> byLabel;
    } m_heights;
    // Not owned; null until attachLabelEditor is called, and no label can be edited before that.
    Edit* m_editorControl = nullptr;
    // Becomes null by itself if the editor is destroyed from outside, for example together with
    // its parent.
    QPointer<QLineEdit> m_editor;
    int m_editRow = -1;
    bool m_ending = false;
    QTimer m_editTimer;
    int m_pendingEditRow = -1;
};

namespace {

// Answers the view role by role; an empty value leaves the matter to the view's defaults.
QVariant ListViewModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(rows.size())) return {};
    const Row& row = rows[static_cast<std::size_t>(index.row())];
    const auto column = static_cast<std::size_t>(index.column());
    switch (role) {
    case Qt::DisplayRole: return column < row.texts.size() ? row.texts[column] : QString();
    case Qt::DecorationRole: {
        // Picture, check box, size and alignment belong to column 0; the other columns carry text
        // and colours.
        if (column != 0 || row.image < 0) return {};
        const Image image = m_list->images().composed(row.image, row.overlay);
        if (image.isNull()) return {};
        return QPixmap::fromImage(qimageOf(image));
    }
    case Qt::CheckStateRole:
        // With no value for this role the view draws no box, so hiding the boxes needs no change
        // to the rows, which keep their marks.
        if (column != 0 || !m_list->hasCheckBoxes()) return {};
        return row.checked ? Qt::Checked : Qt::Unchecked;
    case Qt::ForegroundRole:
        if (m_list->textColour) return *m_list->textColour;
        return {};
    case Qt::BackgroundRole:
        if (m_list->textBackground) return *m_list->textBackground;
        return {};
    case Qt::SizeHintRole:
        // In a report view the cell size is never valid, so the tree works out its own row
        // heights.
        if (column != 0 || !m_list->cellSize().isValid()) return {};
        return m_list->cellSize();
    case Qt::TextAlignmentRole:
        // In a fitted cell a label of fewer lines than the tallest stays right below its icon.
        if (column != 0 || !m_list->cellSize().isValid()) return {};
        return QVariant::fromValue(Qt::Alignment(Qt::AlignHCenter | Qt::AlignTop));
    default: return {};
    }
}

Qt::ItemFlags ListViewModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    // Items are not flagged as editable, in keeping with the separate label editor. The checkable
    // flag below is what lets the view toggle a box through setData.
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 0 && m_list->hasCheckBoxes()) flags |= Qt::ItemIsUserCheckable;
    return flags;
}

// The view's own check handling (a click on the box, Space on the current item) lands here.
bool ListViewModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || !index.isValid() || index.column() != 0 || !m_list->hasCheckBoxes()) return false;
    if (index.row() >= static_cast<int>(rows.size())) return false;
    rows[static_cast<std::size_t>(index.row())].checked = value.toInt() == Qt::Checked;
    changed(index.row());
    // Goes out at once, or at the end of the batch when the change comes from one of the view's
    // input handlers.
    m_list->stateMayHaveChanged();
    return true;
}

template <typename View> void InputView<View>::mousePressEvent(QMouseEvent* e)
{
    const QModelIndex hit = this->indexAt(e->position().toPoint());
    // Taken before the base class runs, since that selects the pressed item and each click would
    // then look like a second one.
    const bool wasSelected = hit.isValid() && this->selectionModel()->isSelected(hit) && this->currentIndex().row() == hit.row();
    m_list->cancelScheduledEdit();
    // The base class changes the selection and the current item in separate steps; the batch turns
    // them into one report per row.
    m_list->beginBatch();
    View::mousePressEvent(e);
    m_list->endBatch();
    // A click on the item that is already selected starts editing its label, unless a double click follows.
    if (wasSelected && e->button() == Qt::LeftButton && m_list->hasStyle(kEditLabels)) m_list->scheduleLabelEdit(hit.row());
}

// Clicks are told on release, after the batch has ended, so LVN_ITEMCHANGED comes before NM_CLICK.
template <typename View> void InputView<View>::mouseReleaseEvent(QMouseEvent* e)
{
    m_list->beginBatch();
    View::mouseReleaseEvent(e);
    m_list->endBatch();
    if (e->button() == Qt::LeftButton) m_list->click(e, NM_CLICK);
    else if (e->button() == Qt::RightButton) m_list->click(e, NM_RCLICK);
}

template <typename View> void InputView<View>::mouseDoubleClickEvent(QMouseEvent* e)
{
    // Qt delivers the second press of a double click here and not to mousePressEvent, so the edit
    // scheduled by the first click has to be stopped here too.
    m_list->cancelScheduledEdit();
    m_list->beginBatch();
    View::mouseDoubleClickEvent(e);
    m_list->endBatch();
    if (e->button() == Qt::LeftButton) m_list->click(e, NM_DBLCLK);
    else if (e->button() == Qt::RightButton) m_list->click(e, NM_RDBLCLK);
}

template <typename View> void InputView<View>::keyPressEvent(QKeyEvent* e)
{
    // Sent before the view acts on the key: the handler still sees the selection as it was.
    m_list->keyDown(e);
    m_list->beginBatch();
    View::keyPressEvent(e);
    m_list->endBatch();
}

// The base class goes first in both focus handlers, so the owner is told once the view has taken
// note of the change.
template <typename View> void InputView<View>::focusInEvent(QFocusEvent* e)
{
    View::focusInEvent(e);
    m_list->focusChanged(true);
}

template <typename View> void InputView<View>::focusOutEvent(QFocusEvent* e)
{
    View::focusOutEvent(e);
    m_list->focusChanged(false);
}

} // namespace

// The class is used through QWidget outside; the parent, if given, owns the new widget.
QWidget* makeListViewWidget(const ControlTemplate& t, ControlOwner* owner, QWidget* parent)
{
    return new ListViewWidget(owner, t, parent);
}

// The widget must come from makeListViewWidget, as the cast is not checked. The editor is not
// taken over and has to outlive its use by the list.
void attachLabelEditor(QWidget* listView, Edit* editor)
{
    static_cast<ListViewWidget*>(listView)->setLabelEditor(editor);
}

} // namespace detail

using detail::ListViewWidget;
using detail::toQString;
using detail::withControl;

ListView::~ListView() = default;

void ListView::setImageList(const ImageList& list, int which)
{
    withControl<ListViewWidget>(*this, [&](ListViewWidget* w) { w->setImages(list, which); });
}

ImageList ListView::imageList(int which) const
{
    return withControl<ListViewWidget>(*this, ImageList(), [&](ListViewWidget* w) { return w->imageList(which); });
}

int ListView::insertColumn(int index, std::string_view heading, int width)
{
    return withControl<ListViewWidget>(*this, -1, [&](ListViewWidget* w) {
        auto& headings = w->model().headings;
        // A position out of range appends: with three columns, index 7 becomes 3, and that is the
        // value returned.
        const int at = index < 0 || index > static_cast<int>(headings.size()) ? static_cast<int>(headings.size()) : index;
        w->model().insertColumnAt(at, toQString(heading));
        // Only a report view has a header to size. An icon view keeps the heading and ignores the
        // width.
        if (auto* tree = qobject_cast<QTreeView*>(w->view())) tree->header()->resizeSection(at, width);
        return at;
    });
}

bool ListView::setColumnWidth(int column, int width)
{
    return withControl<ListViewWidget>(*this, false, [&](ListViewWidget* w) {
        auto* tree = qobject_cast<QTreeView*>(w->view());
        // Icon views have no column widths, so they give false just like an unknown column.
        if (!tree || column < 0 || column >= static_cast<int>(w->model().headings.size())) return false;
        if (width == LVSCW_AUTOSIZE) tree->resizeColumnToContents(column);
        else tree->header()->resizeSection(column, width);
        return true;
    });
}

int ListView::getColumnWidth(int column) const
{
    return withControl<ListViewWidget>(*this, 0, [&](ListViewWidget* w) {
        auto* tree = qobject_cast<QTreeView*>(w->view());
        return tree && column >= 0 && column < static_cast<int>(w->model().headings.size()) ? tree->header()->sectionSize(column) : 0;
    });
}

int ListView::getColumnCount() const
{
    // Counts the headings, so it gives 0 where the model itself still reports one column.
    return withControl<ListViewWidget>(*this, 0, [](ListViewWidget* w) { return static_cast<int>(w->model().headings.size()); });
}

int ListView::insertItem(int index, std::string_view text, int image, LPARAM data)
{
    return withControl<ListViewWidget>(*this, -1, [&](ListViewWidget* w) {
        // A negative index, or one past the end, appends; the caller learns the real position from
        // the return value.
        const int at = index < 0 || index > w->rowCount() ? w->rowCount() : index;
        detail::Row row;
        row.texts.push_back(toQString(text));
        row.image = image;
        row.data = data;
        // The record of reported states gets its entry together with the row, so that the new item
        // and those behind it cause no notification of their own.
        w->rowInserted(at);
        w->model().insertRowAt(at, std::move(row));
        return at;
    });
}

bool ListView::deleteItem(int index)
{
    return withControl<ListViewWidget>(*this, false, [&](ListViewWidget* w) {
        if (index < 0 || index >= w->rowCount()) return false;
        // The record loses its entry first, and the model's removal may then change the selection
        // while the two differ in length: with three rows, two entries. The batch puts off the
        // comparison until they match again.
        w->beginBatch();
        w->rowRemoved(index);
        w->model().removeRowAt(index);
        w->endBatch();
        return true;
    });
}

void ListView::deleteAllItems()
{
    withControl<ListViewWidget>(*this, [](ListViewWidget* w) {
        // Ended while its row still exists, so that the owner gets LVN_ENDLABELEDIT for it. The
        // rows that go are not reported as deselected.
        w->finishLabelEdit(false);
        w->beginBatch();
        w->rowsCleared();
        w->model().clearRows();
        w->endBatch();
    });
}

int ListView::getItemCount() const
{
    return withControl<ListViewWidget>(*this, 0, [](ListViewWidget* w) { return w->rowCount(); });
}

bool ListView::setItemText(int item, int subItem, std::string_view text)
{
    return withControl<ListViewWidget>(*this, false, [&](ListViewWidget* w) {
        // The column count is at least 1, so the label can be set in a list without headings.
        if (item < 0 || item >= w->rowCount() || subItem < 0 || subItem >= w->model().columnCount()) return false;
        auto& texts = w->model().rows[static_cast<std::size_t>(item)].texts;
        // Fills the gap with empty texts: setting subitem 3 on an item with one text grows it to
        // 4. The cells of an icon view are not refitted here; arrange() or setIconSpacing() does
        // that.
        if (static_cast<int>(texts.size()) <= subItem) texts.resize(static_cast<std::size_t>(subItem) + 1);
        texts[static_cast<std::size_t>(subItem)] = toQString(text);
        w->model().changed(item);
        return true;
    });
}

std::string ListView::getItemText(int item, int subItem) const
{
    return withControl<ListViewWidget>(*this, std::string(), [&](ListViewWidget* w) {
        if (item < 0 || item >= w->rowCount() || subItem < 0) return std::string();
        const auto& texts = w->model().rows[static_cast<std::size_t>(item)].texts;
        // A column without a stored text gives an empty string, just as it is shown.
        return static_cast<std::size_t>(subItem) < texts.size() ? texts[static_cast<std::size_t>(subItem)].toStdString() : std::string();
    });
}

bool ListView::setItemImage(int item, int image)
{
    return withControl<ListViewWidget>(*this, false, [&](ListViewWidget* w) {
        if (item < 0 || item >= w->rowCount()) return false;
        w->model().rows[static_cast<std::size_t>(item)].image = image;
        w->model().changed(item);
        return true;
    });
}

int ListView::getItemImage(int item) const
{
    return withControl<ListViewWidget>(*this, -1, [&](ListViewWidget* w) {
        return item < 0 || item >= w->rowCount() ? -1 : w->model().rows[static_cast<std::size_t>(item)].image;
    });
}

bool ListView::setItemData(int item, LPARAM data)
{
    return withControl<ListViewWidget>(*this, false, [&](ListViewWidget* w) {
        if (item < 0 || item >= w->rowCount()) return false;
        // Nothing is repainted, since this value is not displayed.
        w->model().rows[static_cast<std::size_t>(item)].data = data;
        return true;
    });
}

LPARAM ListView::getItemData(int item) const
{
    return withControl<ListViewWidget>(*this, LPARAM(0), [&](ListViewWidget* w) {
        return item < 0 || item >= w->rowCount() ? LPARAM(0) : w->model().rows[static_cast<std::size_t>(item)].data;
    });
}

// Sets the bits named in the mask and leaves the others alone; item -1 stands for all rows. On an
// empty list -1 succeeds without doing anything.
bool ListView::setItemState(int item, unsigned state, unsigned mask)
{
    return withControl<ListViewWidget>(*this, false, [&](ListViewWidget* w) {
        if (item < -1 || item >= w->rowCount()) return false;
        auto* selection = w->view()->selectionModel();
        const int first = item < 0 ? 0 : item;
        const int last = item < 0 ? w->rowCount() - 1 : item;
        // Changes over many rows are gathered, so each row is compared once, at the end.
        w->beginBatch();
        for (int row = first; row <= last; ++row) {
            const QModelIndex index = w->indexOf(row);
            if (mask & LVIS_SELECTED)
                selection->select(index, ((state & LVIS_SELECTED) ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                                             QItemSelectionModel::Rows);
            if (mask & LVIS_FOCUSED) {
                // NoUpdate moves the focus without touching the selection, which the mask controls
                // separately.
                if (state & LVIS_FOCUSED) selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
                else if (selection->currentIndex().row() == row) selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
            }
            if (mask & LVIS_OVERLAYMASK) {
                auto& overlay = w->model().rows[static_cast<std::size_t>(row)].overlay;
                // Replaces the masked overlay bits only: an overlay of 0x0100 with state 0x0200
                // and mask 0x0F00 becomes 0x0200.
                overlay = (overlay & ~(mask & LVIS_OVERLAYMASK)) | (state & mask & LVIS_OVERLAYMASK);
                w->model().changed(row);
            }
            if ((mask & LVIS_STATEIMAGEMASK) && w->hasCheckBoxes()) {
                // State image 2 means checked; a different one clears the box.
                w->model().rows[static_cast<std::size_t>(row)].checked = (state & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2);
                w->model().changed(row);
            }
        }
        w->endBatch();
        return true;
    });
}

unsigned ListView::getItemState(int item, unsigned mask) const
{
    return withControl<ListViewWidget>(*this, 0u, [&](ListViewWidget* w) {
        return item < 0 || item >= w->rowCount() ? 0u : w->stateOf(item) & mask;
    });
}

int ListView::getNextItem(int start, unsigned flags) const
{
    return withControl<ListViewWidget>(*this, -1, [&](ListViewWidget* w) {
        // The search begins after start, so -1 begins at row 0 and passing the last result
        // continues the search. With both flags a row has to be selected and focused; with
        // neither, the next row is returned.
        for (int row = start + 1; row < w->rowCount(); ++row) {
            const unsigned state = w->stateOf(row);
            if ((flags & LVNI_SELECTED) && !(state & LVIS_SELECTED)) continue;
            if ((flags & LVNI_FOCUSED) && !(state & LVIS_FOCUSED)) continue;
            return row;
        }
        return -1;
    });
}

unsigned ListView::setExtendedStyle(unsigned mask, unsigned style)
{
    return withControl<ListViewWidget>(*this, 0u, [&](ListViewWidget* w) {
        const unsigned old = w->extendedStyle();
        // Bits outside the mask survive: 0x20 with mask and style 0x04 becomes 0x24. The previous
        // style is returned.
        w->setExtendedStyle((old & ~mask) | (style & mask));
        return old;
    });
}

unsigned ListView::getExtendedStyle() const
{
    return withControl<ListViewWidget>(*this, 0u, [](ListViewWidget* w) { return w->extendedStyle(); });
}

bool ListView::setCheckState(int item, bool checked)
{
    // Tested here because setItemState would skip the box and still return true.
    if ((getExtendedStyle() & LVS_EX_CHECKBOXES) == 0) return false;
    return setItemState(item, INDEXTOSTATEIMAGEMASK(checked ? 2 : 1), LVIS_STATEIMAGEMASK);
}

bool ListView::getCheckState(int item) const
{
    // Without check boxes the state has no such bits, so the answer is false even for a row that
    // was checked before they were hidden.
    return getItemState(item, LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2);
}

int ListView::getSelectedCount() const
{
    return withControl<ListViewWidget>(*this, 0, [](ListViewWidget* w) {
        // Counts rows, not cells, so an item with several columns counts once.
        return static_cast<int>(w->view()->selectionModel()->selectedRows().size());
    });
}

ListView::HitTest ListView::hitTest(Point point) const
{
    return withControl<ListViewWidget>(*this, HitTest(), [&](ListViewWidget* w) { return w->hitTest(point); });
}

Rect ListView::getItemRect(int item) const
{
    return withControl<ListViewWidget>(*this, Rect(), [&](ListViewWidget* w) {
        if (item < 0 || item >= w->rowCount()) return Rect();
        QRect r = w->view()->visualRect(w->indexOf(item, 0));
        // The tree gives a rectangle per cell, so the item's full width is the union over its
        // columns.
        for (int column = 1; column < w->model().columnCount(); ++column) r = r.united(w->view()->visualRect(w->indexOf(item, column)));
        return w->fromViewport(r);
    });
}

Rect ListView::getSubItemRect(int item, int subItem) const
{
    return withControl<ListViewWidget>(*this, Rect(), [&](ListViewWidget* w) {
        if (item < 0 || item >= w->rowCount() || subItem < 0 || subItem >= w->model().columnCount()) return Rect();
        return w->fromViewport(w->view()->visualRect(w->indexOf(item, subItem)));
    });
}

bool ListView::ensureVisible(int item)
{
    return withControl<ListViewWidget>(*this, false, [&](ListViewWidget* w) {
        if (item < 0 || item >= w->rowCount()) return false;
        w->view()->scrollTo(w->indexOf(item));
        return true;
    });
}

void ListView::arrange(unsigned how)
{
    withControl<ListViewWidget>(*this, [&](ListViewWidget* w) {
        if (auto* list = qobject_cast<QListView*>(w->view()); list && list->viewMode() == QListView::IconMode)
            list->setFlow(how == LVA_ALIGNLEFT ? QListView::TopToBottom : QListView::LeftToRight);
        // Fitting comes before the layout, which places the items by the new cell. In a report
        // view this call returns at once and only the layout runs.
        w->fitCells();
        w->view()->doItemsLayout();
    });
}

void ListView::setIconSpacing(int cx, int cy)
{
    withControl<ListViewWidget>(*this, [&](ListViewWidget* w) { w->setIconSpacing(QSize(cx, cy)); });
}

void ListView::setBkColor(COLORREF colour)
{
    withControl<ListViewWidget>(*this, [&](ListViewWidget* w) {
        QPalette palette = w->view()->palette();
        // Colours the area behind the items; a text background set on the list is painted over it.
        palette.setColor(QPalette::Base, detail::toQColor(colour));
        w->view()->setPalette(palette);
    });
}

void ListView::setTextBkColor(COLORREF colour)
{
    withControl<ListViewWidget>(*this, [&](ListViewWidget* w) {
        w->textBackground = detail::toQColor(colour);
        w->model().changedAll();
    });
}

void ListView::setTextColor(COLORREF colour)
{
    withControl<ListViewWidget>(*this, [&](ListViewWidget* w) {
        w->textColour = detail::toQColor(colour);
        w->model().changedAll();
    });
}

void ListView::redrawItems(int first, int last)
{
    withControl<ListViewWidget>(*this, [&](ListViewWidget* w) {
        // The range is cut to the rows there are: 0 to 1000 on three rows touches 0, 1 and 2. The
        // update below also repaints the space beside the items.
        for (int row = std::max(first, 0); row <= last && row < w->rowCount(); ++row) w->model().changed(row);
        w->view()->viewport()->update();
    });
}

Edit* ListView::editLabel(int item)
{
    return withControl<ListViewWidget>(*this, static_cast<Edit*>(nullptr), [&](ListViewWidget* w) {
        // This m_editor is the ListView's own Edit, not the widget's field of the same name. The
        // same object serves one edit after another, so the returned pointer is of use only while
        // the edit lasts.
        return w->beginLabelEdit(item) ? &m_editor : nullptr;
    });
}

Edit* ListView::getEditControl()
{
    return withControl<ListViewWidget>(*this, static_cast<Edit*>(nullptr), [&](ListViewWidget* w) {
        return w->editor() ? &m_editor : nullptr;
    });
}

void ListView::cancelEditLabel()
{
    // Has no effect when no label is being edited.
    withControl<ListViewWidget>(*this, [](ListViewWidget* w) { w->finishLabelEdit(false); });
}

} // namespace kf::ui
