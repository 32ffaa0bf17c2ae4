#pragma once
// Private to the kit: an item delegate for the kit's trees that measures each item once. A tree whose
// column fits its widest item, and whose rows take their heights from the delegate, asks for every item's
// size on each layout pass (each selection change, each expansion); without this each pass shapes every
// item's text again.
#include <QHash>
#include <QSize>
#include <QString>
#include <QStyledItemDelegate>

#include <utility>

namespace kf::ui::detail {

class MeasuredItemDelegate final : public QStyledItemDelegate {
public:
    explicit MeasuredItemDelegate(QObject* parent);
    // The item's size, measured again when its text or icon is not the one measured; an item with a
    // picture other than an icon is measured each time. The view's font, style and icon size are
    // followed through forget().
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Forgets every size: the view's font, style or icon size changed.
    void forget() { m_sizes.clear(); }

private:
    struct Measured {
        QString text;
        qint64 icon = 0;
        QSize size;
    };
    // By the index's item (a tree widget's index points at its item) and column. The text and icon are
    // checked at each ask, so neither the order in which the view hears of a change nor an item that takes
    // a deleted one's address can return another item's size.
    mutable QHash<std::pair<const void*, int>, Measured> m_sizes;
};

} // namespace kf::ui::detail
