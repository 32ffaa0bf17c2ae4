#pragma once
// FileNaming: the custom file-name part of the options page. It keeps the pattern of the selected button,
// checks every edit of the pattern field as it is typed (tokens are typed from "{" to "}" and checked as
// a whole), previews the name with sample values, inserts tokens from the token list and makes a pattern
// unique on Apply. The patterns are checked and expanded by the shared name module, so the preview shows
// what a job writes.
#include "interfaces/IKeyfoldConfig.h"
#include "platform/core/HResult.h"
#include "platform/ui/Dialog.h"
#include "shared/FileNameTemplate.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kf::config {

// Control ids of the file-naming part of the options page.
enum FileNamingControl : int {
    IDC_PATTERN = 351,
    IDC_INSERT_TOKEN = 352,
    IDC_TOKENS = 353,
    IDC_PREVIEW = 354,
    IDC_CUSTOM_NAMING = 355,
};

class FileNaming {
public:
    // page: the options page's dialog, whose controls this part drives; markDirty marks the page dirty;
    // clock gives the moment the date tokens preview.
    FileNaming(kf::ui::Dialog& page, std::function<void()> markDirty, std::function<std::int64_t()> clock);

    // At the page's initialisation: reads the uniqueness switch and fills the token list.
    void initialise();
    // Loads the pattern of a button (keyname empty: no button) and shows it. scanner and button name the
    // values the preview shows for {FN} and {Bttn}.
    void load(IKeyfoldConfig* store, const std::string& keyname, const std::string& scanner, const std::string& button);

    // Control notifications.
    void onCustomNamingClicked();
    void onPatternChanged();
    void onPatternKillFocus();
    void onInsertToken();

    // Apply: with custom naming on, a pattern without a batch number or image number gets them (after a
    // warning) while unique names are checked. False when the result is no valid pattern.
    bool checkUnique();
    // Apply: stores the pattern (empty text while custom naming is off); answers the store's result.
    HRESULT write(IKeyfoldConfig& store, const std::string& keyname) const;

    bool customNaming() const { return !m_customOff; }
    bool checksUniqueNames() const { return m_checksUnique; }
    const std::string& currentPattern() const { return m_current; }

private:
    int expand(const std::string& pattern, std::string& preview);
    void refresh();
    void showPatternError(int result);
    void setPatternText(const std::string& text);
    void placeCaret(int position);
    void checkTyped(const std::string& text, int caret, int deletedTokenStart);

    kf::ui::Dialog& m_page;
    std::function<void()> m_markDirty;
    std::function<std::int64_t()> m_clock;
    kf::shared::PreviewValues m_values;

    std::string m_current{kf::shared::kDefaultCustomPattern};
    std::string m_lastAccepted{kf::shared::kDefaultCustomPattern};
    std::string m_keptCustom{kf::shared::kDefaultCustomPattern};
    bool m_customOff = false;
    bool m_checksUnique = true;
    unsigned m_missing = 0;
    bool m_tokenEntry = false;
    int m_tokenPosition = -1;
    std::pair<int, int> m_savedCaret{0, 0};
};

} // namespace kf::config
