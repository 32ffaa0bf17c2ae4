/*
 * Shows the folder, open and save dialogs and applies the rules for finishing them. The entry
 * points set the request's kind and pass it to the presenter on the GUI thread; the default
 * presenter runs a KitFileDialog modally. When the user confirms, its accept() takes the name
 * completed by completedFileName and puts it to fileChoiceAccepted, which may show a message box;
 * a refusal leaves the dialog open. After the dialog has closed, chosen() works out the same
 * completed path for the caller.
 */
#include "platform/ui/FileDialogs.h"

#include "platform/ui/GuiThread.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Messages.h"
#include "platform/ui/Presenters.h"
#include "platform/ui/detail/WindowRef.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace kf::ui {

namespace {

std::optional<std::string> present(const FileDialogRequest& request)
{
    // The request is captured by reference, which holds because the caller waits here until the
    // dialog is done.
    return onGuiThread([&] { return fileDialogPresenter().choose(request); });
}

bool isDirectory(const fs::path& path)
{
    // With an error_code the test does not throw: a path that is missing or cannot be examined is
    // simply no directory.
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool pathExists(const fs::path& path)
{
    // Here too an error counts as "does not exist".
    std::error_code ec;
    return fs::exists(path, ec);
}

// The folder a name lies in; a bare name lies in the working folder, which exists.
bool folderExists(const fs::path& path)
{
    const fs::path parent = path.parent_path();
    return parent.empty() || isDirectory(parent);
}

void refuse(const FileDialogRequest& request, const std::string& text)
{
    messageBox(request.owner, text, request.title, MB_OK | MB_ICONWARNING);
}

bool ask(const FileDialogRequest& request, const std::string& text, unsigned icon)
{
    // Only Yes counts as consent.
    return messageBox(request.owner, text, request.title, MB_YESNO | icon) == IDYES;
}

} // namespace

std::optional<std::string> chooseFolder(const Window& owner, std::string_view title, std::string_view start,
                                        std::function<bool(const std::string&)> accept)
{
    FileDialogRequest request;
    request.kind = FileDialogKind::Folder;
    request.owner = owner;
    request.title = std::string(title);
    request.start = std::string(start);
    // May be empty; fileChoiceAccepted then takes any existing folder.
    request.accept = std::move(accept);
    return present(request);
}

std::optional<std::string> getOpenFileName(FileDialogRequest request)
{
    // The request is the function's own copy, so a kind set by the caller is overwritten without
    // touching the caller's object.
    request.kind = FileDialogKind::Open;
    return present(request);
}

std::optional<std::string> getSaveFileName(FileDialogRequest request)
{
    request.kind = FileDialogKind::Save;
    return present(request);
}

// With "txt", a Save name "notes" becomes "notes.txt", while "notes.v2" stays, since ".v2" counts
// as an extension. A name like ".profile" has none by the library's rules and becomes
// ".profile.txt".
std::string completedFileName(const FileDialogRequest& request, const std::string& path)
{
    if (request.kind != FileDialogKind::Save || request.defaultExtension.empty() || path.empty()) return path;
    if (fs::path(path).has_extension()) return path;
    return path + "." + request.defaultExtension;
}

bool fileChoiceAccepted(const FileDialogRequest& request, const std::string& path)
{
    if (path.empty()) return false;
    const fs::path p(path);
    switch (request.kind) {
    case FileDialogKind::Folder:
        // The caller's test runs only on a folder that exists. This case shows no message box and
        // has to stay that way, since the dialog evaluates it again and again while the user
        // browses.
        return isDirectory(p) && (!request.accept || request.accept(path));
    case FileDialogKind::Open:
        if (isDirectory(p)) return false;
        // Any one of the three flags requires the folder, and it is checked before the file so
        // that the message names the real obstacle.
        if ((request.flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_CREATEPROMPT)) && !folderExists(p)) {
            refuse(request, path + "\nPath does not exist.\nCheck the path and try again.");
            return false;
        }
        if (pathExists(p)) return true;
        // Comes before the OFN_FILEMUSTEXIST test: with both flags set the user is asked instead
        // of refused.
        if (request.flags & OFN_CREATEPROMPT)
            return ask(request, path + "\nThis file does not exist.\nDo you want to create it?", MB_ICONQUESTION);
        if (request.flags & OFN_FILEMUSTEXIST) {
            refuse(request, path + "\nFile not found.\nCheck the file name and try again.");
            return false;
        }
        // Neither flag is set, so a name that does not exist is returned as it is.
        return true;
    case FileDialogKind::Save:
        // A folder cannot be saved to; KitFileDialog::accept enters it before it gets this far.
        if (isDirectory(p)) return false;
        if ((request.flags & OFN_PATHMUSTEXIST) && !folderExists(p)) {
            refuse(request, path + "\nPath does not exist.\nCheck the path and try again.");
            return false;
        }
        if ((request.flags & OFN_OVERWRITEPROMPT) && pathExists(p))
            return ask(request, path + " already exists.\nDo you want to replace it?", MB_ICONWARNING);
        return true;
    }
    // Each case above returns, so only a value outside the three kinds arrives here.
    return false;
}

namespace detail {

namespace {

// Builds Qt's filter syntax, with blanks between the patterns: "Dictionaries" and "*.dic;*.txt"
// become "Dictionaries (*.dic *.txt)".
QString qtFilter(const FileFilter& filter)
{
    QString patterns = QString::fromStdString(filter.patterns);
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    return QString::fromStdString(filter.description) + QStringLiteral(" (") + patterns + QLatin1Char(')');
}

// Qt's own dialog (never the desktop's, so the rules below always hold): it finishes only with a path
// the request's rules accept, and keeps its OK button disabled while the folder chooser's test fails.
class KitFileDialog final : public QFileDialog {
public:
    KitFileDialog(const FileDialogRequest& request, QWidget* owner) : QFileDialog(owner), m_request(request)
    {
        // A native dialog would have no child widgets for okButton() and the QLineEdit search
        // below to find.
        setOption(QFileDialog::DontUseNativeDialog);
        // fileChoiceAccepted asks about replacing a file; Qt would otherwise ask a second time.
        setOption(QFileDialog::DontConfirmOverwrite);
        setWindowTitle(QString::fromStdString(request.title));
        const fs::path start(request.start);
        // A start that is not a folder is split: "/tmp/new.txt" opens "/tmp" with "new.txt" as the
        // name. The folder chooser takes its start whole.
        if (request.kind != FileDialogKind::Folder && !start.empty() && !isDirectory(start)) {
            setDirectory(QString::fromStdString(start.parent_path().string()));
            selectFile(QString::fromStdString(start.filename().string()));
        } else if (!start.empty()) {
            setDirectory(QString::fromStdString(start.string()));
        }
        switch (request.kind) {
        case FileDialogKind::Folder:
            setFileMode(QFileDialog::Directory);
            setOption(QFileDialog::ShowDirsOnly);
            break;
        case FileDialogKind::Open:
            // In ExistingFile mode Qt's own accept() turns down a missing name, even one the user
            // has just agreed to create, so the create prompt needs AnyFile.
            setFileMode((request.flags & OFN_FILEMUSTEXIST) && !(request.flags & OFN_CREATEPROMPT) ? QFileDialog::ExistingFile
                                                                                                  : QFileDialog::AnyFile);
            break;
        case FileDialogKind::Save:
            setFileMode(QFileDialog::AnyFile);
            setAcceptMode(QFileDialog::AcceptSave);
            break;
        }
        QStringList filters;
        for (const FileFilter& f : request.filters) filters << qtFilter(f);
        if (!filters.isEmpty()) {
            setNameFilters(filters);
            // Turns the index from 1 into one from 0 and keeps it in range: with three filters, 9
            // gives the third and 0 the first.
            const int index = std::clamp(request.filterIndex, 1, static_cast<int>(filters.size())) - 1;
            selectNameFilter(filters.at(index));
        }
        if (request.kind == FileDialogKind::Folder && request.accept) {
            // Qt enables its OK button itself as the name changes; the test is applied after it and
            // whenever Qt enables the button again.
            auto recheck = [this] { QTimer::singleShot(0, this, [this] { updateOk(); }); };
            connect(this, &QFileDialog::currentChanged, this, recheck);
            connect(this, &QFileDialog::directoryEntered, this, recheck);
            // Typing a name is watched too, as it need not change the current item in the list.
            for (QLineEdit* edit : findChildren<QLineEdit*>()) connect(edit, &QLineEdit::textChanged, this, recheck);
            if (QAbstractButton* ok = okButton()) ok->installEventFilter(this);
            // The first check also waits for the event loop, which exec() starts after the
            // constructor is done.
            recheck();
        }
    }

    // With nothing selected this is an empty string, which fileChoiceAccepted turns down.
    std::string chosen() const
    {
        const QStringList files = selectedFiles();
        return completedFileName(m_request, files.isEmpty() ? std::string() : files.front().toStdString());
    }

    void accept() override
    {
        const std::string path = chosen();
        // A folder typed into an open or save dialog is entered, as Qt does it.
        if (m_request.kind != FileDialogKind::Folder && isDirectory(path)) {
            QFileDialog::accept();
            return;
        }
        // Without the call to the base class the dialog stays open for another try.
        if (fileChoiceAccepted(m_request, path)) QFileDialog::accept();
    }

protected:
    // Disables the button again when Qt enables it for a path that fails the test. The
    // setEnabled(false) sends another EnabledChange, but the button is then disabled, so the
    // filter does not repeat itself.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::EnabledChange && watched == okButton() && okButton()->isEnabled() &&
            !fileChoiceAccepted(m_request, chosen()))
            okButton()->setEnabled(false);
        return QFileDialog::eventFilter(watched, event);
    }

private:
    // Finds the button by its role, since its label varies with the kind of dialog. The result can
    // be null, which callers have to check.
    QAbstractButton* okButton() const
    {
        auto* box = findChild<QDialogButtonBox*>();
        if (!box) return nullptr;
        for (QAbstractButton* button : box->buttons())
            if (box->buttonRole(button) == QDialogButtonBox::AcceptRole) return button;
        return nullptr;
    }
    void updateOk()
    {
        if (QAbstractButton* ok = okButton()) ok->setEnabled(fileChoiceAccepted(m_request, chosen()));
    }

    // A reference, so the request must outlive the dialog; choose() ensures this by keeping the
    // dialog local.
    const FileDialogRequest& m_request;
};

class QtFileDialogPresenter final : public FileDialogPresenter {
public:
    std::optional<std::string> choose(const FileDialogRequest& request) override
    {
        QWidget* owner = widgetOf(request.owner);
        // The owner may be a control inside a window, so the dialog is attached to its top-level
        // window; without an owner it has no parent.
        KitFileDialog dialog(request, owner ? owner->window() : nullptr);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.chosen();
    }
};

} // namespace

FileDialogPresenter& defaultFileDialogPresenter()
{
    // Created on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static QtFileDialogPresenter presenter;
    return presenter;
}

} // namespace detail

} // namespace kf::ui
