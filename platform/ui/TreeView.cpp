/*
 * Implements the tree control on a QTreeWidget and the TreeView calls that drive it. A TreeView
 * method reaches its widget through withControl, turns the caller's handle into an item with
 * itemOf, works on the item, and turns results back into handles with handleOf. The handle is
 * stored both in the item's data and as the key of a map, and the two must be kept in step: an
 * item is registered before it is inserted and forgotten before it is deleted. Qt's signals and
 * mouse and focus events travel the other way, as notifications to the owner.
 */
#include "platform/ui/Controls.h"

#include "platform/ui/detail/ControlWidgets.h"
#include "platform/ui/detail/ImageImpl.h"
#include "platform/ui/detail/MeasuredItemDelegate.h"

#include <QFocusEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTreeWidget>

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace kf::ui {

namespace detail {

namespace {
// Data roles on column 0 of an item: the handle here and the caller's value next to it. The two
// roles after these, UserRole + 2 and + 3, hold the normal and the selected image index, so a new
// role must start at UserRole + 4.
constexpr int kHandleRole = Qt::UserRole;
constexpr int kDataRole = Qt::UserRole + 1;
} // namespace

// Items are known to the dialog by handles that are never reused, so a stale handle finds nothing.
class TreeViewWidget : public KitControl<QTreeWidget> {
public:
    TreeViewWidget(ControlOwner* owner, const ControlTemplate& t, QWidget* parent) : KitControl(owner, t, parent)
    {
        setHeaderHidden(true);
        setColumnCount(1);
        // The column is as wide as its widest open item, so an item wider than the tree is reached by a
        // horizontal scroll bar instead of being cut at the tree's right edge.
        header()->setStretchLastSection(false);
        header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
        // That fitting asks every open item's size on each layout pass: each item is measured once for
        // what it shows.
        setItemDelegate(m_measured);
        // The expand marks of top-level items appear with kHasButtons; without it Qt also leaves
        // out the indentation of the top level.
        setRootIsDecorated(hasStyle(kHasButtons));
        setSelectionMode(QAbstractItemView::SingleSelection);
        if (!hasStyle(kBorder)) setFrameShape(QFrame::NoFrame);
        // The selection is reported however it changes, by the user or by selectItem.
        connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* now, QTreeWidgetItem* before) {
            // Qt has already moved the current item when this signal arrives, so updateIcon gives
            // the old item its normal picture back and the new one its selected picture. Both are
            // done before the owner is told.
            if (before) updateIcon(before);
            if (now) updateIcon(now);
            NotifyInfo info;
            info.treeItem = handleOf(now);
            info.oldTreeItem = handleOf(before);
            // With no new current item the notification carries handle 0 and data 0.
            info.itemData = now ? static_cast<LPARAM>(now->data(0, kDataRole).toLongLong()) : 0;
            notify(TVN_SELCHANGED, info);
        });
        // Emitted for expansion by the user and by code alike, so expand and ensureVisible also
        // lead to this notification when they open a closed item. Collapsing refreshes the icon
        // but notifies nobody.
        connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
            updateIcon(item);
            NotifyInfo info;
            info.treeItem = handleOf(item);
            info.itemData = static_cast<LPARAM>(item->data(0, kDataRole).toLongLong());
            notify(TVN_ITEMEXPANDED, info);
        });
        connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) { updateIcon(item); });
    }
    std::string windowText() const override { return {}; }
    void setWindowText(std::string_view) override {}

    void changeEvent(QEvent* event) override
    {
        // The remembered item sizes depend on font and style. They are dropped before the base
        // class handles the change, so a layout it starts measures afresh.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) m_measured->forget();
        KitControl::changeEvent(event);
    }

    // Answers 0 for a null item, which lets callers pass on the result of a Qt lookup without
    // testing it: 0 means "no item" throughout.
    TreeItem handleOf(const QTreeWidgetItem* item) const
    {
        return item ? static_cast<TreeItem>(item->data(0, kHandleRole).toULongLong()) : 0;
    }
    QTreeWidgetItem* itemOf(TreeItem handle) const
    {
        const auto it = m_items.find(handle);
        return it == m_items.end() ? nullptr : it->second;
    }
    // The counter is raised before use, so the first handle is 1 and 0 stays free for "no item".
    // The counter is not reset by forgetAll, which keeps handles from before a clear invalid
    // afterwards.
    TreeItem add(QTreeWidgetItem* item)
    {
        const TreeItem handle = ++m_nextHandle;
        item->setData(0, kHandleRole, QVariant::fromValue(static_cast<qulonglong>(handle)));
        m_items[handle] = item;
        return handle;
    }
    // Deleting a Qt item deletes its whole subtree, so the handles below it must go as well or the
    // map would keep pointers to destroyed items. The children are visited first, while the item
    // can still list them.
    void forget(QTreeWidgetItem* item)
    {
        for (int i = 0; i < item->childCount(); ++i) forget(item->child(i));
        m_items.erase(handleOf(item));
    }
    void forgetAll() { m_items.clear(); }
    // Replaces the pictures of a filled tree: icons made from the old list are thrown away, the
    // measured sizes are dropped because the icon size may differ, and then each registered item
    // picks its icon again from the indexes it stored. A list whose image width is 0 leaves the
    // icon size as it was.
    void setImages(const ImageList& list)
    {
        m_images = list;
        m_icons.clear();
        const Size size = list.imageSize();
        if (size.cx > 0) setIconSize(QSize(size.cx, size.cy));
        m_measured->forget();
        for (const auto& [handle, item] : m_items) updateIcon(item);
    }
    void setImageIndexes(QTreeWidgetItem* item, int image, int selectedImage)
    {
        item->setData(0, Qt::UserRole + 2, image);
        // A negative selected index means "same as the normal one": image 3 with selectedImage -1
        // stores 3 and 3. Updating the icon later therefore needs no special case.
        item->setData(0, Qt::UserRole + 3, selectedImage < 0 ? image : selectedImage);
        updateIcon(item);
    }
    void updateIcon(QTreeWidgetItem* item)
    {
        // The current item shows its selected picture, any other its normal one. The choice is
        // made only when this runs, hence the calls from the selection signal.
        const int image = item->data(0, (item == currentItem() ? Qt::UserRole + 3 : Qt::UserRole + 2)).toInt();
        item->setIcon(0, iconOf(image));
    }
    // The list's image as an icon, made once per image: a tree of hundreds of items shares a few pictures.
    QIcon iconOf(int image)
    {
        // An index outside the list, such as -1 for "no image", gives an empty icon, and the item
        // is drawn without a picture.
        if (image < 0 || image >= m_images.count()) return QIcon();
        const auto index = static_cast<std::size_t>(image);
        // Slots are added up to the index asked for: a first request for image 4 makes five slots,
        // of which 0 to 3 stay null until wanted. An image that is itself null leaves its slot
        // null and is looked up again the next time.
        if (m_icons.size() <= index) m_icons.resize(index + 1);
        if (m_icons[index].isNull()) {
            const Image picture = m_images.image(image);
            if (!picture.isNull()) m_icons[index] = QIcon(QPixmap::fromImage(qimageOf(picture)));
        }
        return m_icons[index];
    }

    // The item on the row at a point of the viewport: a point right of the column (as wide as the widest
    // item, which may be narrower than the tree) still lies on the row.
    QTreeWidgetItem* itemOnRow(QPoint p) const
    {
        if (QTreeWidgetItem* item = itemAt(p)) return item;
        const int columnRight = columnViewportPosition(0) + columnWidth(0);
        // Looks again at the column's last pixel on the same height. With a column 120 wide and
        // not scrolled, a point at x = 200 is tried at x = 119. Below the last row this finds
        // nothing either, and a column scrolled wholly out on the left is not tried.
        return p.x() >= columnRight && columnRight > 0 ? itemAt(QPoint(columnRight - 1, p.y())) : nullptr;
    }

    // Where on its row a point of the viewport lies, laid out as the style draws the row.
    unsigned hitFlags(QTreeWidgetItem* item, QPoint p)
    {
        if (!item) return TVHT_NOWHERE;
        const QModelIndex index = indexFromItem(item);
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = visualRect(index);
        option.text = item->text(0);
        option.icon = item->icon(0);
        option.features |= QStyleOptionViewItem::HasDisplay;
        if (!option.icon.isNull()) option.features |= QStyleOptionViewItem::HasDecoration;
        option.decorationSize = iconSize().isValid() ? iconSize() : option.decorationSize;
        option.index = index;
        // The item's visual rectangle begins after the indentation, so what lies left of it is the
        // branch area with the expand mark.
        if (p.x() < option.rect.left()) return TVHT_ONITEMINDENT;
        if (!option.icon.isNull()) {
            const QRect icon = style()->subElementRect(QStyle::SE_ItemViewItemDecoration, &option, this);
            // The small gap before the icon counts as icon too, as only the right edge is
            // compared.
            if (p.x() <= icon.right()) return TVHT_ONITEMICON;
        }
        const QRect text = style()->subElementRect(QStyle::SE_ItemViewItemText, &option, this);
        const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
        // The style's text rectangle may reach to the end of the column, so the label's end is
        // worked out from the text itself. With the rectangle at 40, a margin of 3 and a text 50
        // wide it is 40 + 6 + 50 = 96: x = 95 is on the label, x = 96 is right of it.
        const int textRight = text.left() + 2 * margin + option.fontMetrics.horizontalAdvance(option.text);
        return p.x() < textRight ? TVHT_ONITEMLABEL : TVHT_ONITEMRIGHT;
    }

protected:
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        // Qt's own handling comes first, so the owner hears of the click after the widget has
        // dealt with it.
        KitControl::mouseReleaseEvent(e);
        // Any button other than the right one is reported as NM_CLICK.
        clicked(e, e->button() == Qt::RightButton ? NM_RCLICK : NM_CLICK);
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        KitControl::mouseDoubleClickEvent(e);
        // Qt sends a release after the double click as well, so a left double click reaches the
        // owner as NM_CLICK, NM_DBLCLK and NM_CLICK again.
        if (e->button() == Qt::LeftButton) clicked(e, NM_DBLCLK);
    }
    void focusInEvent(QFocusEvent* e) override
    {
        KitControl::focusInEvent(e);
        NotifyInfo info;
        notify(NM_SETFOCUS, info);
    }
    void focusOutEvent(QFocusEvent* e) override
    {
        KitControl::focusOutEvent(e);
        NotifyInfo info;
        notify(NM_KILLFOCUS, info);
    }

private:
    void clicked(QMouseEvent* e, int code)
    {
        NotifyInfo info;
        // Mouse events arrive in viewport coordinates. The owner gets the point relative to the
        // whole control, frame included, which is what hitTest expects back, while the item is
        // looked up with the unmapped point.
        const QPoint p = viewport()->mapTo(this, e->position().toPoint());
        info.point = Point{p.x(), p.y()};
        info.treeItem = handleOf(itemOnRow(e->position().toPoint()));
        notify(code, info);
    }

    // The pointers do not own the items; the tree does. An entry must be removed before its item
    // is destroyed.
    std::unordered_map<TreeItem, QTreeWidgetItem*> m_items;
    TreeItem m_nextHandle = 0;
    // Made before the constructor's body runs, which installs it. A Qt view does not take
    // ownership of its delegate.
    MeasuredItemDelegate* m_measured = new MeasuredItemDelegate(this);
    ImageList m_images;
    // Icons by image index, filled on demand by iconOf; a null entry has not been made yet.
    std::vector<QIcon> m_icons;
};

QWidget* makeTreeViewWidget(const ControlTemplate& t, ControlOwner* owner, QWidget* parent)
{
    return new TreeViewWidget(owner, t, parent);
}

} // namespace detail

using detail::TreeViewWidget;
using detail::toQString;
using detail::withControl;

void TreeView::setImageList(const ImageList& list)
{
    withControl<TreeViewWidget>(*this, [&](TreeViewWidget* w) { w->setImages(list); });
}

// Answers the new item's handle, or 0 when the parent handle is unknown, in which case nothing is
// created.
TreeItem TreeView::insertItem(TreeItem parent, std::string_view text, int image, int selectedImage, LPARAM data, TreeItem insertAfter)
{
    return withControl<TreeViewWidget>(*this, TreeItem(0), [&](TreeViewWidget* w) -> TreeItem {
        QTreeWidgetItem* parentItem = parent == kRoot ? nullptr : w->itemOf(parent);
        if (parent != kRoot && !parentItem) return 0;
        auto* item = new QTreeWidgetItem(QStringList{toQString(text)});
        item->setData(0, detail::kDataRole, QVariant::fromValue(static_cast<qlonglong>(data)));
        // Registered before it enters the tree, so a signal raised by the insertion would already
        // find its handle.
        const TreeItem handle = w->add(item);
        const int count = parentItem ? parentItem->childCount() : w->topLevelItemCount();
        // The position defaults to the end, and stays there for kLast and for an insertAfter
        // handle that is no longer known. After a sibling at index 2 the item goes to 3. An item
        // under another parent has index -1 here, which gives 0, the front.
        int at = count;
        if (insertAfter == 0) at = 0; // first
        else if (insertAfter != kLast)
            if (QTreeWidgetItem* after = w->itemOf(insertAfter))
                at = (parentItem ? parentItem->indexOfChild(after) : w->indexOfTopLevelItem(after)) + 1;
        if (parentItem) parentItem->insertChild(at, item);
        else w->insertTopLevelItem(at, item);
        w->setImageIndexes(item, image, selectedImage);
        return handle;
    });
}

bool TreeView::deleteItem(TreeItem item)
{
    return withControl<TreeViewWidget>(*this, false, [&](TreeViewWidget* w) {
        QTreeWidgetItem* node = w->itemOf(item);
        if (!node) return false;
        // Must precede the delete: forget reads the handles out of the node and its children. A
        // lookup made while Qt removes the node then finds nothing.
        w->forget(node);
        delete node;
        return true;
    });
}

// With true the expand mark shows even while the item has no children, so they can be added later.
// With false the mark follows the children really present.
bool TreeView::setItemHasChildren(TreeItem item, bool hasChildren)
{
    return withControl<TreeViewWidget>(*this, false, [&](TreeViewWidget* w) {
        QTreeWidgetItem* node = w->itemOf(item);
        if (!node) return false;
        node->setChildIndicatorPolicy(hasChildren ? QTreeWidgetItem::ShowIndicator : QTreeWidgetItem::DontShowIndicatorWhenChildless);
        return true;
    });
}

void TreeView::deleteAllItems()
{
    withControl<TreeViewWidget>(*this, [](TreeViewWidget* w) {
        // The map is emptied first, so signals raised during clear cannot lead back from a handle
        // to an item being destroyed.
        w->forgetAll();
        w->clear();
    });
}

int TreeView::getCount() const
{
    return withControl<TreeViewWidget>(*this, 0, [](TreeViewWidget* w) {
        int count = 0;
        // Walks the whole tree, items under collapsed parents included, so the cost grows with the
        // number of items.
        for (QTreeWidgetItemIterator it(w); *it; ++it) ++count;
        return count;
    });
}

// Handle 0 removes the selection; an unknown handle answers false and leaves the selection alone.
// A change of current item raises the selection notification from within this call.
bool TreeView::selectItem(TreeItem item)
{
    return withControl<TreeViewWidget>(*this, false, [&](TreeViewWidget* w) {
        QTreeWidgetItem* node = item == 0 ? nullptr : w->itemOf(item);
        if (item != 0 && !node) return false;
        w->setCurrentItem(node);
        if (!node) w->clearSelection();
        return true;
    });
}

TreeItem TreeView::getSelection() const
{
    return withControl<TreeViewWidget>(*this, TreeItem(0), [](TreeViewWidget* w) { return w->handleOf(w->currentItem()); });
}

// The first top-level item; an empty tree has none and gives 0.
TreeItem TreeView::getRoot() const
{
    return withControl<TreeViewWidget>(*this, TreeItem(0), [](TreeViewWidget* w) { return w->handleOf(w->topLevelItem(0)); });
}

TreeItem TreeView::getChild(TreeItem item) const
{
    return withControl<TreeViewWidget>(*this, TreeItem(0), [&](TreeViewWidget* w) {
        QTreeWidgetItem* node = w->itemOf(item);
        return node && node->childCount() > 0 ? w->handleOf(node->child(0)) : TreeItem(0);
    });
}

TreeItem TreeView::getNextSibling(TreeItem item) const
{
    return withControl<TreeViewWidget>(*this, TreeItem(0), [&](TreeViewWidget* w) -> TreeItem {
        QTreeWidgetItem* node = w->itemOf(item);
        if (!node) return 0;
        QTreeWidgetItem* parent = node->parent();
        const int next = (parent ? parent->indexOfChild(node) : w->indexOfTopLevelItem(node)) + 1;
        // Past the last sibling Qt returns no item, which becomes handle 0 and ends a caller's
        // loop over the siblings.
        return w->handleOf(parent ? parent->child(next) : w->topLevelItem(next));
    });
}

TreeItem TreeView::getParent(TreeItem item) const
{
    return withControl<TreeViewWidget>(*this, TreeItem(0), [&](TreeViewWidget* w) {
        QTreeWidgetItem* node = w->itemOf(item);
        // Top-level items have no parent item in Qt, so the answer for them is 0, the same as for
        // an unknown handle.
        return node ? w->handleOf(node->parent()) : TreeItem(0);
    });
}

std::string TreeView::getItemText(TreeItem item) const
{
    return withControl<TreeViewWidget>(*this, std::string(), [&](TreeViewWidget* w) {
        QTreeWidgetItem* node = w->itemOf(item);
        return node ? node->text(0).toStdString() : std::string();
    });
}

bool TreeView::setItemText(TreeItem item, std::string_view text)
{
    return withControl<TreeViewWidget>(*this, false, [&](TreeViewWidget* w) {
        QTreeWidgetItem* node = w->itemOf(item);
        if (node) node->setText(0, toQString(text));
        return node != nullptr;
    });
}

// A result of 0 can mean an unknown item as well as a stored 0.
LPARAM TreeView::getItemData(TreeItem item) const
{
    return withControl<TreeViewWidget>(*this, LPARAM(0), [&](TreeViewWidget* w) {
        QTreeWidgetItem* node = w->itemOf(item);
        return node ? static_cast<LPARAM>(node->data(0, detail::kDataRole).toLongLong()) : LPARAM(0);
    });
}

bool TreeView::setItemData(TreeItem item, LPARAM data)
{
    return withControl<TreeViewWidget>(*this, false, [&](TreeViewWidget* w) {
        QTreeWidgetItem* node = w->itemOf(item);
        if (node) node->setData(0, detail::kDataRole, QVariant::fromValue(static_cast<qlonglong>(data)));
        return node != nullptr;
    });
}

// The result tells whether the item exists, not whether its state changed.
bool TreeView::expand(TreeItem item, bool expanded)
{
    return withControl<TreeViewWidget>(*this, false, [&](TreeViewWidget* w) {
        QTreeWidgetItem* node = w->itemOf(item);
        if (node) node->setExpanded(expanded);
        return node != nullptr;
    });
}

TreeItem TreeView::hitTest(Point point) const
{
    return withControl<TreeViewWidget>(*this, TreeItem(0), [&](TreeViewWidget* w) {
        // The caller's point is relative to the control with its frame; the item lookup needs it
        // relative to the viewport.
        return w->handleOf(w->itemOnRow(w->viewport()->mapFrom(w, QPoint(point.x, point.y))));
    });
}

TreeItem TreeView::hitTest(Point point, unsigned& flags) const
{
    // Set before the widget is looked for, so the caller gets a defined value even when the
    // control does not exist.
    flags = TVHT_NOWHERE;
    return withControl<TreeViewWidget>(*this, TreeItem(0), [&](TreeViewWidget* w) {
        const QPoint p = w->viewport()->mapFrom(w, QPoint(point.x, point.y));
        QTreeWidgetItem* item = w->itemOnRow(p);
        flags = w->hitFlags(item, p);
        return w->handleOf(item);
    });
}

Rect TreeView::getItemRect(TreeItem item) const
{
    return withControl<TreeViewWidget>(*this, Rect(), [&](TreeViewWidget* w) {
        QTreeWidgetItem* node = w->itemOf(item);
        if (!node) return Rect();
        // The row reaches the tree's right edge however narrow its column is.
        QRect r = w->visualItemRect(node);
        // QRect's right edge is the last pixel inside, hence the - 1: in a viewport 200 wide a row
        // starting at x = 20 is stretched to 199 and is 180 wide. A row already wider than the
        // viewport keeps its width.
        r.setRight(std::max(r.right(), w->viewport()->width() - 1));
        const QPoint topLeft = w->viewport()->mapTo(w, r.topLeft());
        return Rect::fromSize(topLeft.x(), topLeft.y(), r.width(), r.height());
    });
}

void TreeView::setBkColor(COLORREF colour)
{
    withControl<TreeViewWidget>(*this, [&](TreeViewWidget* w) {
        QPalette palette = w->palette();
        // Base is the palette role item views paint their background with; getBkColor reads the
        // same role.
        palette.setColor(QPalette::Base, detail::toQColor(colour));
        w->setPalette(palette);
        w->setAutoFillBackground(true);
        w->viewport()->setAutoFillBackground(true);
    });
}

COLORREF TreeView::getBkColor() const
{
    return withControl<TreeViewWidget>(*this, COLORREF(0), [](TreeViewWidget* w) {
        return detail::fromQColor(w->palette().color(QPalette::Base));
    });
}

// The ancestors are opened at once, but the scrolling is only queued, so a true result comes
// before the item is in view. The queued call holds the handle rather than the item pointer, and
// Qt drops it if the widget is destroyed first.
bool TreeView::ensureVisible(TreeItem item)
{
    return withControl<TreeViewWidget>(*this, false, [&](TreeViewWidget* w) {
        QTreeWidgetItem* node = w->itemOf(item);
        if (!node) return false;
        for (QTreeWidgetItem* parent = node->parent(); parent; parent = parent->parent()) parent->setExpanded(true);
        // Scrolling lays out every item first; done from the event loop, a tree filled with many calls
        // is laid out once. An item deleted meanwhile is not looked for.
        QMetaObject::invokeMethod(w, [w, item] {
            if (QTreeWidgetItem* target = w->itemOf(item)) w->scrollToItem(target);
        }, Qt::QueuedConnection);
        return true;
    });
}

bool TreeView::isExpanded(TreeItem item) const
{
    return withControl<TreeViewWidget>(*this, false, [&](TreeViewWidget* w) {
        QTreeWidgetItem* node = w->itemOf(item);
        return node && node->isExpanded();
    });
}

// Reports the normal image even for the current item, which shows its selected one; -1 stands for
// an unknown item.
int TreeView::getItemImage(TreeItem item) const
{
    return withControl<TreeViewWidget>(*this, -1, [&](TreeViewWidget* w) {
        QTreeWidgetItem* node = w->itemOf(item);
        return node ? node->data(0, Qt::UserRole + 2).toInt() : -1;
    });
}

// Replaces both indexes together: a negative selectedImage discards an earlier selected picture in
// favour of image.
bool TreeView::setItemImage(TreeItem item, int image, int selectedImage)
{
    return withControl<TreeViewWidget>(*this, false, [&](TreeViewWidget* w) {
        QTreeWidgetItem* node = w->itemOf(item);
        if (node) w->setImageIndexes(node, image, selectedImage);
        return node != nullptr;
    });
}

} // namespace kf::ui
