/*
 * Shows one local HTML page in a modal dialog and answers which page link the user followed.
 * showPageDialog refuses a path that is no regular file, runs a PageDialog and reads its chosen
 * page afterwards. onInitDialog fills the window with a text browser, whose click handler either
 * scrolls within the page or stores the target and ends the dialog, in that order, so the choice
 * is there once doModal returns.
 */
#include "platform/ui/PageDialog.h"

#include "platform/core/Log.h"
#include "platform/ui/detail/WindowRef.h"

#include <QDir>
#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>

namespace kf::ui {

namespace {

DialogTemplate pageTemplate()
{
    DialogTemplate t;
    t.style = kCaption | kSysMenu | kCentred;
    t.cx = 100; // replaced by the pixel size when the window is made
    t.cy = 100;
    return t;
}

} // namespace

PageDialog::PageDialog(std::filesystem::path page, int width, int height)
    : Dialog(pageTemplate()), m_page(std::move(page)), m_width(width), m_height(height)
{
}

bool PageDialog::onInitDialog()
{
    QWidget* surface = detail::widgetOf(window());
    if (!surface) return true;
    surface->setFixedSize(m_width, m_height);
    auto* browser = new QTextBrowser(surface);
    browser->setObjectName(QStringLiteral("kfPageBrowser"));
    browser->setGeometry(0, 0, m_width, m_height);
    // With link opening off, the browser only reports a click through anchorClicked and does not
    // load the target itself.
    browser->setOpenLinks(false);
    browser->setSource(QUrl::fromLocalFile(QString::fromStdString(m_page.string())));
    const QString title = browser->documentTitle();
    window().setText(title.isEmpty() ? std::string() : title.toStdString());
    // The browser hands links over resolved against the page's own place; a page link is given back as
    // the page wrote it, relative to the page's folder.
    const QString shown = QFileInfo(QString::fromStdString(m_page.string())).absoluteFilePath();
    QObject::connect(browser, &QTextBrowser::anchorClicked, browser, [this, browser, shown](const QUrl& link) {
        if (!link.isLocalFile()) return;
        const QString target = QFileInfo(link.toLocalFile()).absoluteFilePath();
        if (target == shown) {
            browser->scrollToAnchor(link.fragment());
            return;
        }
        // Shown page /help/a.html and target /help/sub/b.html give "sub/b.html"; a fragment of the
        // link is dropped.
        m_chosen = QFileInfo(shown).absoluteDir().relativeFilePath(target).toStdString();
        endDialog(IDOK);
    });
    browser->setFocus();
    return false;
}

std::optional<std::string> showPageDialog(const Window& owner, const std::filesystem::path& page, int width, int height)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(page, ec)) {
        kf::core::logWarning("page dialog: no page at " + page.string());
        return std::nullopt;
    }
    PageDialog dialog(page, width, height);
    // A -1 alone does not discard a choice: a target that was already stored is still answered.
    if (dialog.doModal(owner) == -1 && !dialog.chosenPage()) return std::nullopt;
    return dialog.chosenPage();
}

} // namespace kf::ui
