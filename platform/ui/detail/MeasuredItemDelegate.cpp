/*
 * Answers size requests from a hash of earlier measurements where text and icon still match, and
 * leaves the rest to the base delegate.
 */
#include "platform/ui/detail/MeasuredItemDelegate.h"

#include <QIcon>

namespace kf::ui::detail {

namespace {
constexpr qsizetype kMostSizes = 65536;
} // namespace

MeasuredItemDelegate::MeasuredItemDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QSize MeasuredItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QVariant decoration = index.data(Qt::DecorationRole);
    // Only the text and the icon's key are compared below, so a changed pixmap or colour would go
    // unnoticed if its size were kept.
    if (decoration.isValid() && decoration.typeId() != QMetaType::QIcon) return QStyledItemDelegate::sizeHint(option, index);
    const qint64 icon = decoration.isValid() ? decoration.value<QIcon>().cacheKey() : 0;
    const QString text = index.data(Qt::DisplayRole).toString();
    const std::pair<const void*, int> key{index.internalPointer(), index.column()};
    const auto found = m_sizes.constFind(key);
    // On a mismatch the insert below replaces the old entry under the same key.
    if (found != m_sizes.constEnd() && found->icon == icon && found->text == text) return found->size;
    const QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (m_sizes.size() >= kMostSizes) m_sizes.clear();  // items that keep coming and going: no growing without end
    m_sizes.insert(key, Measured{text, icon, size});
    return size;
}

} // namespace kf::ui::detail
