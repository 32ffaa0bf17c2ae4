// The check of what a window draws, as a user would look at it: the layout rules of layoutProblems, and
// the items inside list and tree views, scroll bars, controls past their window's edge, text contrast
// and empty pictures.
#include "platform/ui/testing/UiDriver.h"

#include "platform/ui/detail/PainterImpl.h"
#include "platform/ui/detail/WindowRef.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QBrush>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace kf::ui::testing {

namespace {

// WCAG AA: normal text needs 4.5:1 against its background.
constexpr double kMinimumContrast = 4.5;

QString nameOf(const QWidget* w)
{
    // The view or viewport inside a kit control is named as that control.
    while (!detail::hooksOf(w) && w->parentWidget() && detail::hooksOf(w->parentWidget()) && !w->isWindow()) w = w->parentWidget();
    const QString kind = QString::fromLatin1(w->metaObject()->className());
    const auto* hooks = detail::hooksOf(w);
    QString name = hooks && hooks->controlId() >= 0 ? QStringLiteral("control %1 (%2)").arg(hooks->controlId()).arg(kind)
                                                    : (w->objectName().isEmpty() ? kind : w->objectName());
    if (hooks) {
        const QString text = QString::fromStdString(hooks->windowText()).left(40);
        if (!text.isEmpty()) name += QStringLiteral(" \"%1\"").arg(text);
    }
    return name;
}

QString rectText(const QRect& r) { return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()); }

double luminance(QRgb c)
{
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of what is drawn in a rectangle of the window's picture: its most frequent colour is the
// background, and the text's colour is read at the cores of its strokes (pixels that stand out at least as
// far as their neighbours across the stroke). Antialiasing blends a stroke's edges with the background, so
// the median core is what the text shows: a normal face's stems reach its colour, a faint face's never do.
std::optional<double> drawnContrast(const QImage& shot, QRect area)
{
    const qreal ratio = shot.devicePixelRatio();
    area = QRect(QPoint(int(area.left() * ratio), int(area.top() * ratio)), QSize(int(area.width() * ratio), int(area.height() * ratio)))
               .intersected(shot.rect());
    if (area.isEmpty()) return std::nullopt;
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) ++counts[shot.pixel(x, y) | 0xFF000000u];
    if (counts.size() < 2) return std::nullopt;
    const QRgb background = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    const auto at = [&](int x, int y) {
        return area.contains(x, y) ? contrast(shot.pixel(x, y) | 0xFF000000u, background) : 1.0;
    };
    std::vector<double> cores;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const double c = at(x, y);
            if (c <= 1.2) continue;
            const bool acrossRow = c >= at(x - 1, y) && c >= at(x + 1, y);
            const bool acrossColumn = c >= at(x, y - 1) && c >= at(x, y + 1);
            if (acrossRow || acrossColumn) cores.push_back(c);
        }
    }
    if (cores.empty()) return std::nullopt;
    std::sort(cores.begin(), cores.end());
    return cores[cores.size() / 2];
}

// The options a view hands its delegate for an item: the view's own (initViewItemOption, protected in Qt),
// completed by the delegate that paints the item as it completes them before painting.
class ViewOptions : public QAbstractItemView {
public:
    static QStyleOptionViewItem of(const QAbstractItemView* view)
    {
        QStyleOptionViewItem option;
        (view->*(&ViewOptions::initViewItemOption))(&option);
        return option;
    }
};

class DelegateOptions : public QStyledItemDelegate {
public:
    static void complete(const QAbstractItemView* view, QStyleOptionViewItem& option, const QModelIndex& index)
    {
        // A delegate of another kind draws in its own way: its items keep the view's options and no text.
        if (const auto* delegate = qobject_cast<const QStyledItemDelegate*>(view->itemDelegateForIndex(index)))
            (delegate->*(&DelegateOptions::initStyleOption))(&option, index);
    }
};

QStyleOptionViewItem optionsOf(const QAbstractItemView* view, const QStyleOptionViewItem& viewOptions, const QModelIndex& index)
{
    QStyleOptionViewItem option = viewOptions;
    option.rect = view->visualRect(index);
    if (view->selectionModel() && view->selectionModel()->isSelected(index)) option.state |= QStyle::State_Selected;
    DelegateOptions::complete(view, option, index);
    return option;
}

// Where the style draws the item's text: the room it gives the text, narrowed to the lines the text needs.
QRect textRoom(const QAbstractItemView* view, const QStyleOptionViewItem& option)
{
    const QStyle* style = view->style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    return style->subElementRect(QStyle::SE_ItemViewItemText, &option, view).adjusted(margin, 0, -margin, 0);
}

QSize textNeeds(const QStyleOptionViewItem& option, const QRect& room)
{
    const QFontMetrics metrics(option.font);
    if (option.features & QStyleOptionViewItem::WrapText)
        return metrics.boundingRect(QRect(0, 0, std::max(1, room.width()), 10000), Qt::TextWordWrap, option.text).size();
    return {metrics.horizontalAdvance(option.text), metrics.height()};
}

// Whether the item's text fits the room the style gives it: on one line, or in wrapped lines whose words
// each fit the width.
bool textFits(const QSize& need, const QRect& room) { return need.width() <= room.width() && need.height() <= room.height(); }

// Whether a user can bring a part of the viewport's content past the given edge into view.
bool canScrollPast(const QAbstractItemView* view, Qt::Edge edge)
{
    // An icon list without scroll bars is paged sideways by its owner (the panel's arrows): its row goes on
    // past the left and right edges by design. Its rows must still be whole from top to bottom.
    const auto* list = qobject_cast<const QListView*>(view);
    if (list && list->viewMode() == QListView::IconMode && view->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
        (edge == Qt::LeftEdge || edge == Qt::RightEdge))
        return true;
    const QScrollBar* bar = edge == Qt::LeftEdge || edge == Qt::RightEdge ? view->horizontalScrollBar() : view->verticalScrollBar();
    if (!bar || !bar->isVisibleTo(view)) return false;
    const bool forward = edge == Qt::RightEdge || edge == Qt::BottomEdge;
    return forward ? bar->value() < bar->maximum() : bar->value() > bar->minimum();
}

// The edge of the viewport that cuts the text with no way to scroll it into view, if any.
std::optional<Qt::Edge> cutEdge(const QAbstractItemView* view, const QRect& text, const QRect& shown)
{
    const std::pair<bool, Qt::Edge> edges[] = {{text.right() > shown.right(), Qt::RightEdge}, {text.bottom() > shown.bottom(), Qt::BottomEdge},
                                                {text.left() < shown.left(), Qt::LeftEdge}, {text.top() < shown.top(), Qt::TopEdge}};
    for (const auto& [past, edge] : edges)
        if (past && !canScrollPast(view, edge)) return edge;
    return std::nullopt;
}

QString edgeName(Qt::Edge edge)
{
    switch (edge) {
    case Qt::LeftEdge: return QStringLiteral("left");
    case Qt::RightEdge: return QStringLiteral("right");
    case Qt::TopEdge: return QStringLiteral("top");
    case Qt::BottomEdge: return QStringLiteral("bottom");
    }
    return {};
}

// The items a view shows, every level a tree has open: the rows of a tree from its top row down while they
// are in view (a tree's rows below the viewport's bottom are never drawn), every row of a list or table.
template <typename Visit>
void forEachShownRow(const QAbstractItemView* view, const QRect& shown, Visit visit)
{
    const QAbstractItemModel* model = view->model();
    if (const auto* tree = qobject_cast<const QTreeView*>(view)) {
        QModelIndex row = tree->indexAt(QPoint(0, 0));
        row = row.isValid() ? row.siblingAtColumn(0) : model->index(0, 0, tree->rootIndex());
        for (; row.isValid() && tree->visualRect(row).top() <= shown.bottom(); row = tree->indexBelow(row)) visit(row);
        return;
    }
    for (int r = 0; r < model->rowCount(view->rootIndex()); ++r) visit(model->index(r, 0, view->rootIndex()));
}

// Whether a column shortens its texts by design: in a view none of our dialogs builds (Qt's own file chooser),
// a column whose width the user sets by dragging its visible header. Our own views size their columns to
// their texts.
bool elidesByDesign(const QAbstractItemView* view, int column)
{
    if (detail::hooksOf(view) || detail::hooksOf(view->parentWidget())) return false;
    const auto* tree = qobject_cast<const QTreeView*>(view);
    return tree && !tree->isHeaderHidden() && tree->header()->sectionResizeMode(column) == QHeaderView::Interactive;
}

void checkItems(QAbstractItemView* view, std::vector<std::string>& problems)
{
    if (!view->model() || !view->isEnabled()) return;
    const QStyleOptionViewItem viewOptions = ViewOptions::of(view);
    const QRect shown = view->viewport()->rect();
    std::vector<std::pair<QRect, QString>> placed;
    const auto* tree = qobject_cast<const QTreeView*>(view);
    forEachShownRow(view, shown, [&](const QModelIndex& first) {
        const int columns = qobject_cast<QListView*>(view) ? 1 : view->model()->columnCount(first.parent());
        for (int column = 0; column < columns; ++column) {
            if (tree && tree->isColumnHidden(column)) continue;
            const QModelIndex index = first.siblingAtColumn(column);
            const QStyleOptionViewItem option = optionsOf(view, viewOptions, index);
            if (!option.rect.intersects(shown) || option.rect.isEmpty()) continue;
            const QString label = QStringLiteral("item %1 \"%2\" of %3 at %4").arg(index.row()).arg(option.text.left(40), nameOf(view), rectText(option.rect));
            if (!option.text.isEmpty()) {
                const QRect room = textRoom(view, option);
                const QSize need = textNeeds(option, room);
                if (!textFits(need, room) && !elidesByDesign(view, column)) problems.push_back((label + QStringLiteral(": text clipped")).toStdString());
                const QRect text = QStyle::alignedRect(option.direction, option.displayAlignment, need.boundedTo(room.size()), room);
                if (const auto edge = cutEdge(view, text, shown))
                    problems.push_back((label + QStringLiteral(": text outside the viewport at its %1 edge %2").arg(edgeName(*edge), rectText(shown))).toStdString());
            }
            if (column == 0) {
                for (const auto& [other, otherLabel] : placed)
                    if (other.intersects(option.rect)) problems.push_back((label + QStringLiteral(": overlaps ") + otherLabel).toStdString());
                placed.emplace_back(option.rect, QStringLiteral("item %1 \"%2\"").arg(index.row()).arg(option.text.left(40)));
            }
            if (!option.text.isEmpty() && !(option.state & QStyle::State_Selected)) {
                // An item's text is drawn in its own colours over its own background, or the view's.
                const QVariant fore = index.data(Qt::ForegroundRole);
                const QVariant back = index.data(Qt::BackgroundRole);
                const QColor text = fore.canConvert<QBrush>() && fore.value<QBrush>().style() != Qt::NoBrush ? fore.value<QBrush>().color()
                                                                                                          : view->palette().color(QPalette::Text);
                const QColor under = back.canConvert<QBrush>() && back.value<QBrush>().style() != Qt::NoBrush ? back.value<QBrush>().color()
                                                                                                           : view->viewport()->palette().color(QPalette::Base);
                if (const double ratio = contrast(text.rgb(), under.rgb()); ratio < kMinimumContrast && (index.flags() & Qt::ItemIsEnabled))
                    problems.push_back((label + QStringLiteral(": contrast %1:1 below 4.5:1").arg(ratio, 0, 'f', 2)).toStdString());
            }
        }
    });
}

// A page of icons shows what fits and pages by its own controls: a scroll bar there, or one with nothing
// to scroll, is never expected.
void checkScrollBars(QAbstractScrollArea* area, std::vector<std::string>& problems)
{
    auto* icons = qobject_cast<QListView*>(area);
    const bool iconPage = icons && icons->viewMode() == QListView::IconMode;
    for (QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()}) {
        if (!bar || !bar->isVisibleTo(area)) continue;
        const char* which = bar->orientation() == Qt::Horizontal ? "horizontal" : "vertical";
        if (iconPage) problems.push_back(QStringLiteral("%1: unexpected %2 scroll bar in an icon view").arg(nameOf(area)).arg(QLatin1String(which)).toStdString());
        else if (bar->maximum() == bar->minimum())
            problems.push_back(QStringLiteral("%1: %2 scroll bar with nothing to scroll").arg(nameOf(area)).arg(QLatin1String(which)).toStdString());
    }
}

// A static text's colour against what is drawn behind it.
void checkTextContrast(QWidget* w, const QImage& shot, QWidget* top, std::vector<std::string>& problems)
{
    const auto* hooks = detail::hooksOf(w);
    if (!hooks || !w->isEnabled() || w->property("kfUiIsDialog").toBool()) return;
    if (!qobject_cast<QLineEdit*>(w) && !w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty()) return;
    if (qobject_cast<QAbstractScrollArea*>(w) || w->inherits("QAbstractSlider") || w->inherits("QComboBox")) return;
    const std::string shown = hooks->windowText();
    if (shown.empty() || w->inherits("QAbstractButton") || w->inherits("QGroupBox")) return;
    // An icon's text is the name of its picture, and rich text brings colours of its own: neither is plain text.
    if (shown.front() == '#' || shown.rfind("<html", 0) == 0) return;
    // An edit draws its text in the palette's colours.
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        if (const double ratio = contrast(edit->palette().color(QPalette::Text).rgb(), edit->palette().color(QPalette::Base).rgb());
            ratio < kMinimumContrast)
            problems.push_back(QStringLiteral("%1 at %2: contrast %3:1 below 4.5:1").arg(nameOf(w), rectText(w->geometry())).arg(ratio, 0, 'f', 2).toStdString());
        return;
    }
    const QRect onWindow(w->mapTo(top, QPoint(0, 0)), w->size());
    if (const auto ratio = drawnContrast(shot, onWindow.intersected(top->rect())); ratio && *ratio < kMinimumContrast)
        problems.push_back(QStringLiteral("%1 at %2: contrast %3:1 below 4.5:1").arg(nameOf(w), rectText(w->geometry())).arg(*ratio, 0, 'f', 2).toStdString());
}

void checkWidget(QWidget* w, const QImage& shot, QWidget* top, std::vector<std::string>& problems)
{
    for (QObject* o : w->children()) {
        auto* child = qobject_cast<QWidget*>(o);
        if (!child || child->isWindow() || !child->isVisibleTo(top)) continue;
        if (!w->rect().contains(child->geometry()) && !qobject_cast<QScrollBar*>(child) && !qobject_cast<QAbstractScrollArea*>(w) &&
            child->parentWidget() && !child->parentWidget()->inherits("QScrollArea") && detail::hooksOf(child))
            problems.push_back(QStringLiteral("%1 at %2: outside its window %3").arg(nameOf(child), rectText(child->geometry()), rectText(w->rect())).toStdString());
        checkTextContrast(child, shot, top, problems);
        for (const QVariant& blank : child->property(detail::kBlankPicturesProperty).toList())
            problems.push_back(QStringLiteral("%1: empty picture at %2").arg(nameOf(child->parentWidget() && !detail::hooksOf(child) ? child->parentWidget() : child),
                                                                             rectText(blank.toRect())).toStdString());
        if (auto* area = qobject_cast<QAbstractScrollArea*>(child); area && !child->parentWidget()->inherits("QComboBox")) checkScrollBars(area, problems);
        if (auto* view = qobject_cast<QAbstractItemView*>(child); view && !qobject_cast<QComboBox*>(view->parentWidget())) checkItems(view, problems);
        checkWidget(child, shot, top, problems);
    }
}

void forgetBlankPictures(QWidget* w)
{
    w->setProperty(detail::kBlankPicturesProperty, QVariant());
    for (QWidget* child : w->findChildren<QWidget*>()) child->setProperty(detail::kBlankPicturesProperty, QVariant());
}

} // namespace

std::vector<std::string> drawingProblems(const Window& window)
{
    // Pending events first: they may lay the window out afresh, or close it.
    QApplication::processEvents();
    return drawingProblemsWithoutTimers(window);
}

std::vector<std::string> drawingProblemsWithoutTimers(const Window& window)
{
    QCoreApplication::sendPostedEvents();
    std::vector<std::string> problems = layoutProblems(window);
    QWidget* top = widgetOf(window);
    if (!top) return problems;
    // Everything is drawn once afresh, so that the pictures noted are the ones shown now.
    forgetBlankPictures(top);
    const QImage picture = top->grab().toImage();
    QImage shot = picture.convertToFormat(QImage::Format_RGB32);
    shot.setDevicePixelRatio(picture.devicePixelRatio());
    checkWidget(top, shot, top, problems);
    return problems;
}

} // namespace kf::ui::testing
