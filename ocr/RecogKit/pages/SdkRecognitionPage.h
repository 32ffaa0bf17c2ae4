#pragma once
// COPSDK_OCRConfig: the "OCR" option page of the SDK bridge: the document's languages, whether languages
// and dictionaries improve accuracy, the user dictionary and the professional dictionaries, the
// characters written for rejected and missing characters, and the trade-off between speed and accuracy.
// Apply writes everything into the engine's settings in memory; the bridge saves them when its frame
// closes. "..." opens the user dictionary files dialog.
#include "ocr/RecogKit/pages/SdkOptionPage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kf::ocr {

// Control ids of dialog 300.
enum SdkRecognitionControl : int {
    IDC_OCR_LANGUAGES = 301,
    IDC_OCR_USERDICT = 302,
    IDC_OCR_USERDICT_LABEL = 303,
    IDC_OCR_USERDICT_BROWSE = 304,
    IDC_OCR_VERTICAL = 305,
    IDC_OCR_VERTICAL_LABEL = 306,
    IDC_OCR_REJECT = 307,
    IDC_OCR_MISSING = 308,
    IDC_OCR_TRADEOFF = 309,
    IDC_OCR_USEDICTS = 310,
};

// A symbol (one UTF-16 unit) as the edit field shows it: its UTF-8 character; nothing for a surrogate.
std::string symbolText(std::uint16_t symbol);
// The symbol a field's text gives: its first character up to U+FFFF; nothing for an empty text, a space,
// a character beyond U+FFFF or text that is not UTF-8.
std::optional<std::uint16_t> symbolOf(const std::string& text);
// A dictionary file's shown name: after the last "/", cut before the last "." unless that is its first
// character.
std::string dictionaryDisplayName(const std::string& path);

template <typename Flavour> class COPSDK_OCRConfig : public SdkOptionPage<COPSDK_OCRConfig<Flavour>, Flavour> {
    using Base = SdkOptionPage<COPSDK_OCRConfig<Flavour>, Flavour>;

public:
    COPSDK_OCRConfig();

    // What the page holds; for the tests' checks.
    const std::vector<LONG>& languageStates() const { return m_languageStates; }
    const std::string& currentUserDictionary() const { return m_currentDictionary; }
    LONG tradeoff() const { return m_tradeoff; }
    std::uint16_t rejectionSymbol() const { return m_rejection; }

protected:
    HRESULT applyPage() override;
    bool onInitDialog() override;
    void onCommand(int id, int code) override;
    void onHScroll(int id, int code, int position) override;

private:
    bool fill(typename Base::Settings& settings);
    void fillUserDictionaries();
    void greyOutUnusedSettings();
    void onLanguagesChanged();
    void onVerticalChanged();
    void onUseDictionariesClicked();
    void onSymbolChanged(int id);
    void onBrowse();
    std::uint16_t& symbolOfField(int id) { return id == IDC_OCR_REJECT ? m_rejection : m_missing; }

    LONG m_settingsId = 0;
    std::vector<std::string> m_languageNames;
    std::vector<LONG> m_languageStates;
    LONG m_languageCount = 0;
    std::vector<std::string> m_verticalNames;
    std::vector<std::string> m_selectedVertical; // names of at most 63 bytes
    std::vector<std::string> m_userDictionaries;
    LONG m_userDictionaryCount = 0;
    LONG m_valuesRead = 0;
    std::string m_currentDictionary; // empty: none
    bool m_useDictionaries = false;
    std::uint16_t m_rejection = 0;
    std::uint16_t m_missing = 0;
    LONG m_tradeoff = 0;
};

using COP16SDK_OCRConfig = COPSDK_OCRConfig<Glue16Flavour>;
using COP15SDK_OCRConfig = COPSDK_OCRConfig<Glue15Flavour>;

inline constexpr CLSID CLSID_OP16SDK_OCRConfig = makeGuid("EDE5018B-BB66-491F-965F-100BD8823E0C");
inline constexpr CLSID CLSID_OP15SDK_OCRConfig = makeGuid("749D23EB-B0FC-499F-AF2E-A7485379F71F");

} // namespace kf::ocr
