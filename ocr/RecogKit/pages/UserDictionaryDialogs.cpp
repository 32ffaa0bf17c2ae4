/*
 * Runs two modal dialogs over the engine's user dictionaries. The files dialog lists the
 * remembered dictionaries, writes the user's choice straight into the caller's string, and adds or
 * removes entries in the global settings, reading the list again after each change. From it the
 * user opens the word editor, which loads one dictionary into the engine, passes every word added
 * or deleted to it at once, and unloads the dictionary on closing. Both reach the engine through
 * the caller's bridge pointer, which must outlive them. The editor reports its outcome as the
 * dialog result, and the files dialog adjusts its list accordingly.
 */
#include "ocr/RecogKit/pages/UserDictionaryDialogs.h"

#include "interfaces/IKeyfoldGlobalSettings.h"
#include "ocr/RecogKit/pages/SdkRecognitionPage.h"
#include "platform/com/Activation.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/StringTable.h"
#include "platform/core/SystemFacts.h"
#include "platform/core/Text.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/FileDialogs.h"
#include "platform/ui/MessageBox.h"
#include "shared/ThemedDlg.h"

#include <fstream>
#include <set>

namespace kf::ocr {
namespace {

using namespace kf::ui;

enum : int {
    IDC_UD_FILES = 1201,
    IDC_UD_SET_CURRENT = 1202,
    IDC_UD_EDIT = 1203,
    IDC_UD_ADD_NEW = 1204,
    IDC_UD_REMOVE = 1205,
    IDC_UD_WORDS = 1301,
    IDC_UD_WORD = 1302,
    IDC_UD_ADD = 1303,
    IDC_UD_DELETE = 1304,
    IDC_UD_IMPORT = 1305,
    IDC_UD_EXPORT = 1306,
};

// Ids in the module's string table. The OCR page uses 111, 116 and 117 for the same purposes, so a
// changed text shows in both places.
constexpr unsigned kNoneText = 111, kCurrentText = 112, kAddNewTitle = 113, kInvalidDictCaption = 114,
                   kInvalidDictText = 115, kUnavailableCaption = 116, kUnavailableText = 117, kSaveCaption = 118,
                   kSaveText = 119, kImportTitle = 120, kExportTitle = 121, kImportFailedCaption = 122,
                   kImportFailedText = 123, kExportFailedCaption = 124, kExportFailedText = 125,
                   kInvalidListCaption = 126, kInvalidListText = 127, kDuplicateCaption = 128, kDuplicateText = 129;
// The longest word in characters, for typed and imported words alike.
constexpr std::size_t kWordCharacters = 64;
// Has to name the same key as the CreateSubkey call in addNew. Its values are named "0", "1", "2"
// and so on, without gaps, and each holds one path.
constexpr const char* kDictionariesSubpath = "OCRSettings\\User Dictionaries";
// Common to the three file dialogs; the two that open files add a create prompt, the saving one an
// overwrite prompt.
constexpr unsigned kFileDialogFlags = OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;

// A text that the table lacks appears as "NULL", so a message box is not left blank.
template <typename Flavour> std::string text(unsigned id)
{
    return kf::core::StringTable::forModule(Flavour::kModuleName).text(id).value_or(std::string("NULL"));
}

// Takes the caption before the message, the reverse of messageBox.
template <typename Flavour> void tell(const Window& owner, unsigned caption, unsigned message)
{
    messageBox(owner, text<Flavour>(message), text<Flavour>(caption), MB_OK);
}

// Null when the object cannot be created; the callers then log a warning and change nothing.
ComPtr<IKeyfoldGlobalSettings> globalSettings()
{
    ComPtr<IKeyfoldGlobalSettings> settings;
    if (FAILED(CoCreateInstance(CLSID_KeyfoldGlobalSettings, nullptr, CLSCTX_ALL, IKeyfoldGlobalSettings::iid, settings.putVoid())))
        return {};
    return settings;
}

// Whether the file opens for reading and writing, as the editor needs it.
bool isEditable(const std::string& path)
{
    // Opening for both reading and writing neither creates a missing file nor empties an existing
    // one, so this test leaves the disk as it was.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    return file.is_open();
}

// The three buttons that need a suitable selection start disabled; fillList and onSelectionChanged
// decide when they become available.
DialogTemplate filesTemplate()
{
    DialogTemplate t;
    t.id = 1200;
    t.caption = "User Dictionary Files";
    t.cx = 190;
    t.cy = 145;
    t.style = kCaption | kCentred;
    t.font = FontSpec{.face = "MS Shell Dlg", .points = 8};
    t.controls = {
        {-1, ControlKind::Static, "File name:", {7, 7, 100, 8}},
        {IDC_UD_FILES, ControlKind::ListBox, "", {7, 18, 110, 120}, kSorted | kNotify | kTabStop | kBorder},
        {IDC_UD_SET_CURRENT, ControlKind::PushButton, "Set As Current", {123, 18, 60, 14}, kTabStop | kDisabled},
        {IDC_UD_EDIT, ControlKind::PushButton, "Edit...", {123, 36, 60, 14}, kTabStop | kDisabled},
        {IDC_UD_ADD_NEW, ControlKind::PushButton, "Add New...", {123, 54, 60, 14}, kTabStop},
        {IDC_UD_REMOVE, ControlKind::PushButton, "Remove", {123, 72, 60, 14}, kTabStop | kDisabled},
        {IDC_UD_FILES_CLOSE, ControlKind::PushButton, "Close", {123, 124, 60, 14}, kTabStop},
    };
    return t;
}

// "Add" is the default button, so Enter reaches onCommand as IDOK.
DialogTemplate editTemplate()
{
    DialogTemplate t;
    t.id = 1300;
    t.caption = "Edit User Dictionary";
    t.cx = 165;
    t.cy = 144;
    t.style = kCaption | kCentred;
    t.font = FontSpec{.face = "MS Shell Dlg", .points = 8};
    t.controls = {
        {-1, ControlKind::Static, "User Word:", {7, 7, 100, 8}},
        {IDC_UD_WORD, ControlKind::Edit, "", {7, 18, 98, 12}, kTabStop | kBorder},
        {IDC_UD_ADD, ControlKind::DefPushButton, "Add", {110, 17, 48, 14}, kTabStop | kDisabled},
        {-1, ControlKind::Static, "Words in dictionary:", {7, 36, 100, 8}},
        {IDC_UD_WORDS, ControlKind::ListBox, "", {7, 47, 98, 90}, kSorted | kNotify | kTabStop | kBorder},
        {IDC_UD_DELETE, ControlKind::PushButton, "Delete", {110, 47, 48, 14}, kTabStop | kDisabled},
        {IDC_UD_IMPORT, ControlKind::PushButton, "Import...", {110, 65, 48, 14}, kTabStop},
        {IDC_UD_EXPORT, ControlKind::PushButton, "Export...", {110, 83, 48, 14}, kTabStop},
        {IDC_UD_EDIT_CLOSE, ControlKind::PushButton, "Close", {110, 123, 48, 14}, kTabStop},
    };
    return t;
}

// Edits the words of one dictionary. onInitDialog loads it into the engine, the word calls then
// act on what is loaded and name no path, and close unloads it. The dialog ends with
// kEditOpenFailed, kEditSaveFailed or, in the ordinary case, IDC_UD_EDIT_CLOSE.
template <typename Flavour> class EditUserDictionary final : public Dialog, public CThemedDlg {
public:
    using Settings = typename Flavour::SettingsInterface;
    EditUserDictionary(IUnknown* bridge, std::string path) : Dialog(editTemplate()), m_bridge(bridge), m_path(std::move(path)) {}

protected:
    bool onInitDialog() override
    {
        EnableThemeDialogTexture(window(), ETDT_ENABLETAB);
        const auto settings = this->settings();
        std::vector<std::string> words;
        LONG count = 0;
        // A missing bridge or settings interface counts as an ordinary failure: the dialog stays
        // open with an empty list. E_INVALIDARG alone is reported to the user and ends the dialog.
        const HRESULT loaded = settings ? settings->LoadUserDict(m_path, &words, &count) : E_FAIL;
        if (loaded == E_INVALIDARG) {
            tell<Flavour>(window(), kUnavailableCaption, kUnavailableText);
            endDialog(kEditOpenFailed);
            return true;
        }
        if (SUCCEEDED(loaded)) {
            ListBox& list = listBox(IDC_UD_WORDS);
            // A word that occurs twice in the dictionary is shown once.
            for (const std::string& word : words)
                if (m_listed.insert(word).second) list.addString(word);
        } else {
            kf::core::logWarning("user dictionary: " + m_path + " cannot be read; its word list stays empty");
        }
        // For "/dicts/words.ud" the caption reads "Edit User Dictionary - words".
        window().setText(dialogTemplate().caption + " - " + dictionaryDisplayName(m_path));
        edit(IDC_UD_WORD).limitText(static_cast<int>(kWordCharacters));
        return true;
    }

    void onCommand(int id, int code) override
    {
        switch (id) {
        case IDC_UD_WORD:
            // A field with nothing but blanks does not enable "Add", as trimming leaves no word.
            if (code == EN_CHANGE) item(IDC_UD_ADD).enable(!kf::core::trim(item(IDC_UD_WORD).text()).empty());
            return;
        case IDC_UD_WORDS:
            if (code == LBN_SELCHANGE) item(IDC_UD_DELETE).enable(listBox(IDC_UD_WORDS).getCurSel() >= 0);
            return;
        case IDC_UD_ADD:
        case IDOK: // Enter presses the default button
            if (code == BN_CLICKED) addTypedWord();
            return;
        case IDC_UD_DELETE:
            if (code == BN_CLICKED) deleteWord();
            return;
        case IDC_UD_IMPORT:
            if (code == BN_CLICKED) import();
            return;
        case IDC_UD_EXPORT:
            if (code == BN_CLICKED) exportWords();
            return;
        case IDC_UD_EDIT_CLOSE:
            if (code == BN_CLICKED) close();
            return;
        default: return; // no cancel: only "Close" ends the dialog
        }
    }
    void onClose() override {}

private:
    ComPtr<Settings> settings() const
    {
        ComPtr<Settings> settings;
        if (!m_bridge || FAILED(m_bridge->QueryInterface(Settings::iid, settings.putVoid()))) return {};
        return settings;
    }
    // Puts an added word into the list once.
    void listWord(const std::string& word)
    {
        // The set decides whether the word is new, which saves a search through the list box.
        // Import comes through here too, so it also clears the input field.
        if (m_listed.insert(word).second) listBox(IDC_UD_WORDS).addString(word);
        item(IDC_UD_ADD).enable(false);
        if (!item(IDC_UD_WORD).text().empty()) item(IDC_UD_WORD).setText("");
    }
    void addTypedWord()
    {
        // 64 characters take at most 4 * 64 = 256 bytes in UTF-8. The text is cut to that first
        // and trimmed afterwards, so blanks count towards the limit.
        const std::string word(kf::core::trim(kf::core::cutAtCharacter(item(IDC_UD_WORD).text(), 4 * kWordCharacters)));
        const auto settings = this->settings();
        // Enter can arrive while "Add" is disabled, so the empty word is turned away here as well.
        if (word.empty() || !settings) return;
        const HRESULT hr = settings->AddToUserDict(word);
        // The engine's E_INVALIDARG is presented as a duplicate. The typed word stays in the
        // field, both here and after another failure.
        if (hr == E_INVALIDARG) return tell<Flavour>(window(), kDuplicateCaption, kDuplicateText);
        if (FAILED(hr)) return kf::core::logWarning("user dictionary: the word \"" + word + "\" was not added");
        listWord(word);
    }
    void deleteWord()
    {
        ListBox& list = listBox(IDC_UD_WORDS);
        const int index = list.getCurSel();
        const auto settings = this->settings();
        if (index < 0 || !settings) return;
        // The engine goes first; if it refuses, the list still shows the word.
        if (FAILED(settings->RemoveFromUserDict(list.getText(index))))
            return kf::core::logWarning("user dictionary: the word \"" + list.getText(index) + "\" was not removed");
        // Must come before deleteString, because the word is read from the entry that is about to
        // go.
        m_listed.erase(list.getText(index));
        list.deleteString(index);
        // The next selection in the list enables the button again.
        item(IDC_UD_DELETE).enable(false);
    }
    // Adds the words of a text file one by one to the loaded dictionary. A failure part way
    // through ends the import, and the words added up to then stay in the dictionary and in the
    // list.
    void import()
    {
        FileDialogRequest request;
        request.kind = FileDialogKind::Open;
        request.owner = item(IDC_UD_IMPORT);
        request.title = text<Flavour>(kImportTitle);
        request.filters = {{"Word lists (*.txt, *.dic)", "*.txt;*.dic"}, {"All (*.*)", "*.*"}};
        request.flags = kFileDialogFlags | OFN_CREATEPROMPT;
        const auto chosen = getOpenFileName(request);
        const auto settings = this->settings();
        if (!chosen || !settings) return;
        LONG valid = 0;
        if (FAILED(settings->IsValidUserDict(*chosen, &valid)) || !valid)
            return tell<Flavour>(window(), kInvalidListCaption, kInvalidListText);
        std::ifstream file(*chosen, std::ios::binary);
        if (!file) return tell<Flavour>(window(), kImportFailedCaption, kImportFailedText);
        bool duplicate = false;
        for (std::string line; std::getline(file, line);) {
            // getline splits at the line feed alone, so a file with CR LF line ends would
            // otherwise leave a carriage return on each word.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // A line is one word unless it is longer than 64 characters, in which case each piece
            // is added as a word of its own.
            for (const std::string& word : wordPieces(line)) {
                const HRESULT hr = settings->AddToUserDict(word);
                if (hr == E_INVALIDARG) {
                    // Duplicates do not stop the import; a single message after the loop covers
                    // however many there were.
                    duplicate = true;
                    continue;
                }
                if (FAILED(hr)) return tell<Flavour>(window(), kImportFailedCaption, kImportFailedText);
                listWord(word);
            }
        }
        if (duplicate) tell<Flavour>(window(), kDuplicateCaption, kDuplicateText);
    }
    void exportWords()
    {
        FileDialogRequest request;
        request.kind = FileDialogKind::Save;
        request.owner = item(IDC_UD_EXPORT);
        request.title = text<Flavour>(kExportTitle);
        request.filters = {{"Formatted user dictionaries (*.ud)", "*.ud"}};
        request.flags = kFileDialogFlags | OFN_OVERWRITEPROMPT;
        const auto chosen = getSaveFileName(request);
        const auto settings = this->settings();
        if (!chosen || !settings) return;
        // The name passes through exportFileName, so the engine is always given one that ends in
        // ".ud".
        if (FAILED(settings->ExportUserDict(exportFileName(*chosen))))
            tell<Flavour>(window(), kExportFailedCaption, kExportFailedText);
    }
    // Unloading is the step whose failure is reported as a failed save. That holds for
    // E_INVALIDARG; other results, a missing settings interface among them, close the dialog in
    // the ordinary way.
    void close()
    {
        const auto settings = this->settings();
        const HRESULT hr = settings ? settings->UnloadUserDict(m_path) : E_FAIL;
        if (hr == E_INVALIDARG) {
            tell<Flavour>(window(), kSaveCaption, kSaveText);
            return endDialog(kEditSaveFailed);
        }
        endDialog(IDC_UD_EDIT_CLOSE);
    }

    // Not owned: the dialog takes no reference, so the caller must hold the bridge until doModal
    // returns.
    IUnknown* m_bridge;
    std::string m_path;
    // Has to change together with the list box. A word left here after its deletion could not be
    // shown again when added anew.
    std::set<std::string> m_listed; // the words the list shows
};

// Lets the user choose, edit, add and remove dictionaries. m_current refers to the caller's
// string, so a choice takes effect at once and closing the dialog does not undo it. fillList is
// the one place that brings list, marker, selection and buttons into line with the members; the
// actions change the members and then call it, directly or through reload.
template <typename Flavour> class UserDictionaryFiles final : public Dialog, public CThemedDlg {
public:
    using Settings = typename Flavour::SettingsInterface;
    UserDictionaryFiles(IUnknown* bridge, std::string& current) : Dialog(filesTemplate()), m_bridge(bridge), m_current(current) {}

protected:
    bool onInitDialog() override
    {
        EnableThemeDialogTexture(window(), ETDT_ENABLETAB);
        if (const auto settings = this->settings()) settings->GetUserDicts(&m_files, &m_fileCount, &m_valuesRead);
        fillList();
        return true;
    }

    void onCommand(int id, int code) override
    {
        switch (id) {
        case IDC_UD_FILES:
            if (code == LBN_SELCHANGE) onSelectionChanged();
            if (code == LBN_DBLCLK) onDoubleClick();
            return;
        case IDC_UD_SET_CURRENT:
            if (code == BN_CLICKED) setCurrent();
            return;
        case IDC_UD_EDIT:
            if (code == BN_CLICKED) editSelected();
            return;
        case IDC_UD_ADD_NEW:
            if (code == BN_CLICKED) addNew();
            return;
        case IDC_UD_REMOVE:
            if (code == BN_CLICKED) removeSelected();
            return;
        case IDC_UD_FILES_CLOSE:
            if (code == BN_CLICKED) endDialog(IDC_UD_FILES_CLOSE);
            return;
        default: return; // no cancel: only "Close" ends the dialog
        }
    }
    void onClose() override {}

private:
    ComPtr<Settings> settings() const
    {
        ComPtr<Settings> settings;
        if (!m_bridge || FAILED(m_bridge->QueryInterface(Settings::iid, settings.putVoid()))) return {};
        return settings;
    }
    // The path of a list entry; empty for "[none]".
    std::string pathAt(int index)
    {
        // The entry's number is the index into m_files plus one, so 1 stands for the first file.
        // Numbers beyond the vector give the empty path, like 0.
        const auto data = static_cast<std::size_t>(listBox(IDC_UD_FILES).getItemData(index));
        return data >= 1 && data <= m_files.size() ? m_files[data - 1] : std::string();
    }
    int selectedOr(int fallback)
    {
        // The fallback applies when nothing is selected.
        const int index = listBox(IDC_UD_FILES).getCurSel();
        return index < 0 ? fallback : index;
    }
    void reload()
    {
        // Release comes before the new read, in the same order as on the OCR page. The list is
        // rebuilt even when reading fails, so it agrees with m_files in either case.
        if (const auto settings = this->settings()) {
            settings->ReleaseUserDicts();
            if (FAILED(settings->GetUserDicts(&m_files, &m_fileCount, &m_valuesRead)))
                kf::core::logWarning("user dictionaries: the remembered dictionaries cannot be read");
        }
        fillList();
    }
    // Rebuilds the list and marks the current entry. If m_current is not among the files, nothing
    // is selected, m_currentIndex becomes -1, and "Edit..." and "Remove" stay disabled.
    void fillList()
    {
        ListBox& list = listBox(IDC_UD_FILES);
        list.resetContent();
        const std::string marker = " " + text<Flavour>(kCurrentText);
        for (std::size_t i = 0; i < m_files.size(); ++i) {
            const bool current = !m_current.empty() && m_files[i] == m_current;
            // Shown names lack folder and extension, so two paths can look alike; the number
            // stored below tells them apart.
            const int index = list.addString(dictionaryDisplayName(m_files[i]) + (current ? marker : ""));
            list.setItemData(index, static_cast<LPARAM>(i + 1));
        }
        // Goes in after the sorted entries to stay on top, and carries the marker when no
        // dictionary is chosen.
        list.insertString(0, text<Flavour>(kNoneText) + (m_current.empty() ? marker : ""));
        list.setItemData(0, 0);
        // Looked up after the fill, since sorted insertion moves entries. Entry 0 needs its own
        // test because it has no path to compare.
        int selected = -1;
        for (int index = 0; index < list.getCount(); ++index)
            if ((index == 0 && m_current.empty()) || (index > 0 && !m_current.empty() && pathAt(index) == m_current)) selected = index;
        list.setCurSel(selected);
        m_currentIndex = list.getCurSel();
        item(IDC_UD_EDIT).enable(m_currentIndex > 0 && isEditable(pathAt(m_currentIndex)));
        item(IDC_UD_REMOVE).enable(m_currentIndex > 0);
        // The selected entry is the current one at this point, so there is nothing to set.
        item(IDC_UD_SET_CURRENT).enable(false);
    }
    void onSelectionChanged()
    {
        const int index = selectedOr(0);
        // With m_currentIndex at -1 every entry differs from it, so even "[none]" can then be set
        // as current.
        item(IDC_UD_SET_CURRENT).enable(index != m_currentIndex);
        item(IDC_UD_EDIT).enable(index != 0 && isEditable(pathAt(index)));
        item(IDC_UD_REMOVE).enable(index != 0);
    }
    void setCurrent()
    {
        // Writes through to the caller's string; the rebuild moves the marker to the new entry.
        m_current = pathAt(selectedOr(0));
        fillList();
    }
    void editSelected()
    {
        const int index = selectedOr(m_currentIndex);
        const std::string path = pathAt(index);
        if (path.empty()) return;
        // The path was copied beforehand, so the lines below can still compare it after the modal
        // dialog has returned.
        const int result = runEditUserDictionary<Flavour>(m_bridge, path, window());
        if (result == kEditOpenFailed) {
            // A dictionary that will not open cannot remain the current one, so the choice goes
            // back to "[none]" before the list is read again.
            if (selectedOr(0) == m_currentIndex && path == m_current) m_current.clear();
            reload();
        } else if (result == kEditSaveFailed) {
            // Rebuilding tests again whether the selected file can be opened for editing.
            fillList();
        }
    }
    void onDoubleClick()
    {
        const std::string path = pathAt(selectedOr(m_currentIndex));
        // "[none]" has no path, so a double click on it opens nothing.
        if (!path.empty()) runEditUserDictionary<Flavour>(m_bridge, path, window());
    }
    // Remembers a dictionary file in the global settings and reads the list again. The new entry
    // does not become the current one; that takes "Set As Current".
    void addNew()
    {
        FileDialogRequest request;
        request.kind = FileDialogKind::Open;
        request.owner = item(IDC_UD_ADD_NEW);
        request.title = text<Flavour>(kAddNewTitle);
        request.filters = {{"Formatted user dictionaries (*.ud)", "*.ud"}, {"Word lists (*.txt, *.dic)", "*.txt;*.dic"},
                           {"All (*.*)", "*.*"}};
        request.flags = kFileDialogFlags | OFN_CREATEPROMPT;
        const auto chosen = getOpenFileName(request);
        const auto settings = this->settings();
        if (!chosen || !settings) return;
        LONG valid = 0;
        if (FAILED(settings->IsValidUserDict(*chosen, &valid)) || !valid)
            return tell<Flavour>(window(), kInvalidDictCaption, kInvalidDictText);
        // A new name from the create prompt becomes an empty dictionary, so that it is listed and can be
        // edited (the list shows only files that open).
        try {
            kf::core::claimFile(*chosen);
        } catch (const kf::core::HResultError& e) {
            return kf::core::logWarning("user dictionaries: " + *chosen + " cannot be created: " + e.what());
        }
        const auto global = globalSettings();
        if (!global) return kf::core::logWarning("user dictionaries: the global settings cannot be reached; nothing added");
        // The key is made before the value is written, for on first use it may not exist yet.
        if (FAILED(global->CreateSubkey("OCRSettings", "User Dictionaries")))
            return kf::core::logWarning("user dictionaries: the key of the remembered dictionaries cannot be made; nothing added");
        // The new value takes the next free number, counted in values and not in listed files.
        // With values "0" to "3" and one file that no longer opens, the list has three files but
        // the new name is "4"; counting files would overwrite "3".
        if (FAILED(global->SetRegistryString(kDictionariesSubpath, std::to_string(m_valuesRead), *chosen)))
            return kf::core::logWarning("user dictionaries: " + *chosen + " cannot be remembered; nothing added");
        reload();
    }
    // Forgets a dictionary without deleting its file. To keep the numbering free of gaps, the last
    // value moves into the vacated place: with 0=a, 1=b, 2=c, removing b writes c to "1" and
    // deletes "2".
    void removeSelected()
    {
        const int index = listBox(IDC_UD_FILES).getCurSel();
        const std::string path = index < 0 ? std::string() : pathAt(index);
        if (path.empty() || m_valuesRead <= 0) return;
        const auto global = globalSettings();
        if (!global) return kf::core::logWarning("user dictionaries: the global settings cannot be reached; nothing removed");
        const std::string lastName = std::to_string(m_valuesRead - 1);
        BSTR last;
        // Read before anything is changed, so a failure here leaves the remembered list as it was.
        if (FAILED(global->GetRegistryString(kDictionariesSubpath, lastName, &last)))
            return kf::core::logWarning("user dictionaries: the last remembered value cannot be read; nothing removed");
        // The value that holds the path; a path that no value holds removes nothing.
        std::optional<LONG> found;
        // The list is sorted and can omit values, so its index does not give the value's name. A
        // value that cannot be read is passed over.
        for (LONG i = 0; i < m_valuesRead && !found; ++i) {
            BSTR value;
            if (SUCCEEDED(global->GetRegistryString(kDictionariesSubpath, std::to_string(i), &value)) && value == path) found = i;
        }
        if (!found) return kf::core::logWarning("user dictionaries: no remembered value holds " + path + "; nothing removed");
        // The last value needs no move when it is itself the one to go. Writing comes before
        // deleting, so if the deletion fails the moved path is held twice and not lost.
        if (*found != m_valuesRead - 1 && FAILED(global->SetRegistryString(kDictionariesSubpath, std::to_string(*found), last)))
            return kf::core::logWarning("user dictionaries: the last value cannot be moved into the removed one's place; nothing removed");
        if (FAILED(global->DeleteRegistryValue(kDictionariesSubpath, lastName)))
            return kf::core::logWarning("user dictionaries: the last remembered value cannot be deleted");
        // A removed dictionary must not remain the caller's choice.
        if (path == m_current) m_current.clear();
        reload();
    }

    IUnknown* m_bridge;
    std::string& m_current;
    std::vector<std::string> m_files;
    LONG m_fileCount = 0;
    // The number of values the engine went through, and so the name of the next one. It can exceed
    // the number of listed files.
    LONG m_valuesRead = 0;
    // Position of the current dictionary in the list, 0 for "[none]"; valid until the next
    // fillList.
    int m_currentIndex = -1;
};

} // namespace

// Gives the file name the extension ".ud": "/out/words.txt" becomes "/out/words.ud".
std::string exportFileName(const std::string& chosen)
{
    const auto slash = chosen.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const auto dot = chosen.find_last_of('.');
    // A dot before the last slash belongs to a folder: "/my.dicts/words" becomes
    // "/my.dicts/words.ud" and the folder name stays whole.
    if (dot == std::string::npos || dot < nameStart) return chosen + ".ud";
    return chosen.substr(0, dot) + ".ud";
}

// Cuts a line into words of at most 64 characters; 150 plain letters give pieces of 64, 64 and 22.
// Blanks inside a piece do not split it, but those at its ends are trimmed, and a piece with
// nothing else is dropped.
std::vector<std::string> wordPieces(std::string_view line)
{
    std::vector<std::string> pieces;
    std::string rest(line);
    while (!rest.empty()) {
        // 64 whole characters (a byte that starts no character counts as one).
        std::size_t bytes = 0;
        for (std::size_t characters = 0; bytes < rest.size() && characters < kWordCharacters; ++characters) {
            const auto lead = static_cast<unsigned char>(rest[bytes]);
            // The first byte tells the length of a UTF-8 character, for example 0xC3 two bytes and
            // 0xE2 three. Each step moves on by at least one byte, so the outer loop ends even on
            // malformed text.
            bytes += lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        }
        // A character broken off at the end can count past it: a final 0xE2 adds three bytes where
        // one is left.
        bytes = std::min(bytes, rest.size());
        const std::string trimmed(kf::core::trim(std::string_view(rest).substr(0, bytes)));
        if (!trimmed.empty()) pieces.push_back(trimmed);
        rest.erase(0, bytes);
    }
    return pieces;
}

template <typename Flavour> int runEditUserDictionary(IUnknown* bridge, const std::string& path, const Window& owner)
{
    EditUserDictionary<Flavour> dialog(bridge, path);
    return dialog.doModal(owner);
}

// Blocks until the dialog is closed; by then current holds the user's choice, empty for "[none]".
template <typename Flavour> int runUserDictionaryFiles(IUnknown* bridge, std::string& current, const Window& owner)
{
    UserDictionaryFiles<Flavour> dialog(bridge, current);
    return dialog.doModal(owner);
}

// The dialogs and these function bodies are confined to this source file, so a further flavour
// needs its own two lines here before its page can link.
template int runEditUserDictionary<Glue16Flavour>(IUnknown*, const std::string&, const Window&);
template int runEditUserDictionary<Glue15Flavour>(IUnknown*, const std::string&, const Window&);
template int runUserDictionaryFiles<Glue16Flavour>(IUnknown*, std::string&, const Window&);
template int runUserDictionaryFiles<Glue15Flavour>(IUnknown*, std::string&, const Window&);

} // namespace kf::ocr
