// The settings interface of the SDK bridge: languages, dictionaries and recognition settings of the engine.
#include "ocr/RecogKit/COPSDKGlue.h"

#include "interfaces/IKeyfoldGlobalSettings.h"
#include "platform/com/Activation.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace kf::ocr {

namespace {

// Room for a dictionary path or a word as the engine gives them.
constexpr std::int32_t kPathSize = 4096;
// The buffer size in bytes for one word, passed along with the buffer in each call that reads a
// word.
constexpr std::int32_t kWordSize = 261;
// The registry values below this key are named 0, 1, 2 and so on, each holding one dictionary
// path.
constexpr const char* kUserDictsSubpath = "OCRSettings\\User Dictionaries";

// A regular file that opens for reading.
bool opensForReading(const std::string& path)
{
    // The type is tested first, so a folder or a missing file is turned down without an attempt to
    // open it; errors count as a no.
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return false;
    return std::ifstream(path, std::ios::binary).is_open();
}

// Folds each engine code other than REC_OK into E_FAIL; methods whose callers need a finer answer
// compare the code themselves.
HRESULT fromEngine(RECERR code) { return code == REC_OK ? S_OK : E_FAIL; }

// The UseMRC and ColorQuality values of a PDF quality from 0 to 100.
std::int32_t qualityLevel(LONG quality) { return quality <= 35 ? 0 : quality <= 70 ? 1 : 2; }

} // namespace

// Needs no engine. The value is the one last given to SelectOutputFormat or ShowOptions2, or 0
// before either was called.
template <typename Flavour> HRESULT COPSDKGlue<Flavour>::GetDestinationFormat(LONG* format)
{
    if (!format) return E_POINTER;
    *format = m_outputFormat;
    return S_OK;
}

// Reads the bridge's own collection m_sid, unlike SetLanguages, which takes a collection from the
// caller. The outputs are filled only after all engine calls have succeeded, so a failure leaves
// them as they were.
template <typename Flavour>
HRESULT COPSDKGlue<Flavour>::GetLanguages(std::vector<std::string>* names, std::vector<LONG>* states, LONG* count)
{
    if (!names || !states || !count) return E_POINTER;
    if (!m_loaded) return E_FAIL;
    std::int32_t engineStates[REC_LANGUAGE_COUNT] = {};
    if (m_sdk.getLanguages(m_sid, engineStates) != REC_OK) return E_FAIL;
    std::vector<std::string> languageNames;
    // The index is the engine's language number, so names[i] and states[i] describe the same
    // language.
    for (std::int32_t i = 0; i < REC_LANGUAGE_COUNT; ++i) {
        char name[128] = {};
        if (m_sdk.getLanguageInfo(i, name, sizeof name) != REC_OK) return E_FAIL;
        languageNames.emplace_back(name);
    }
    *names = std::move(languageNames);
    states->assign(engineStates, engineStates + REC_LANGUAGE_COUNT);
    *count = REC_LANGUAGE_COUNT;
    return S_OK;
}

template <typename Flavour> HRESULT COPSDKGlue<Flavour>::SetLanguages(LONG sid, const std::vector<LONG>& states)
{
    if (!m_loaded) return E_FAIL;
    // One state for each language is required: a longer vector would overrun the fixed array, and
    // a shorter one would leave part of it unset.
    if (states.size() != REC_LANGUAGE_COUNT) return E_INVALIDARG;
    std::int32_t engineStates[REC_LANGUAGE_COUNT];
    std::copy(states.begin(), states.end(), engineStates);
    return fromEngine(m_sdk.setLanguages(sid, engineStates));
}

template <typename Flavour> HRESULT COPSDKGlue<Flavour>::GetVerticalDicts(std::vector<std::string>* names, LONG* count)
{
    if (!names || !count) return E_POINTER;
    if (!m_loaded) return E_FAIL;
    // The list is walked once and kept for the object's life. An empty list is kept too, since the
    // optional then holds a value.
    if (!m_verticalDicts) {
        std::vector<std::string> found;
        std::int32_t cursor = 0;
        char name[REC_VERTICAL_DICT_NAME_SIZE];
        // The cursor carries the engine's place in the list from the first call to the following
        // ones.
        RECERR rc = m_sdk.getFirstVerticalDict(&cursor, name, sizeof name);
        while (rc == REC_OK) {
            found.emplace_back(name);
            rc = m_sdk.getNextVerticalDict(&cursor, name, sizeof name);
        }
        // The walk is complete only if it stopped at the end of the list. Any other code fails the
        // call and leaves the cache unset, so the next call walks again.
        if (rc != REC_END_OF_LIST) return E_FAIL;
        m_verticalDicts = std::move(found);
    }
    *names = *m_verticalDicts;
    *count = static_cast<LONG>(names->size());
    return S_OK;
}

template <typename Flavour>
HRESULT COPSDKGlue<Flavour>::GetSelectedVerticalDicts(LONG sid, std::vector<std::string>* names, LONG* count)
{
    if (!names || !count) return E_POINTER;
    if (!m_loaded) return E_FAIL;
    std::vector<std::string> all;
    LONG known = 0;
    // The number of known dictionaries sets the size of the buffer below, as no more than that can
    // be selected.
    if (FAILED(GetVerticalDicts(&all, &known))) return E_FAIL;
    // One fixed-size record for each dictionary, and at least one, so the engine gets a real
    // buffer even when there are no dictionaries.
    std::vector<char> records(static_cast<std::size_t>(std::max<LONG>(known, 1)) * REC_VERTICAL_DICT_NAME_SIZE);
    std::int32_t selected = 0;
    if (m_sdk.getVerticalDictionaries(sid, records.data(), known, &selected) != REC_OK) return E_FAIL;
    names->clear();
    // Record i starts at i times the record size: with 64 bytes each, the third name begins at
    // byte 128.
    for (std::int32_t i = 0; i < selected; ++i) names->emplace_back(records.data() + i * REC_VERTICAL_DICT_NAME_SIZE);
    *count = selected;
    return S_OK;
}

template <typename Flavour>
HRESULT COPSDKGlue<Flavour>::SetSelectedVerticalDicts(LONG sid, const std::vector<std::string>& names, LONG count)
{
    if (!m_loaded || count < 0) return E_FAIL;
    // count may be smaller than the vector, in which case only the first count names are used; a
    // larger one would read past its end.
    if (static_cast<std::size_t>(count) > names.size()) return E_INVALIDARG;
    // Each name goes into a fixed record: a name of 64 bytes or more is cut to 63 and names nothing.
    std::vector<char> records(static_cast<std::size_t>(std::max<LONG>(count, 1)) * REC_VERTICAL_DICT_NAME_SIZE, '\0');
    // string::copy writes no terminator. The buffer starts as zeros and the last byte of each
    // record is never written, so each name still ends in a null.
    for (LONG i = 0; i < count; ++i)
        names[i].copy(records.data() + i * REC_VERTICAL_DICT_NAME_SIZE, REC_VERTICAL_DICT_NAME_SIZE - 1);
    return fromEngine(m_sdk.setVerticalDictionaries(sid, records.data(), count));
}

template <typename Flavour> void COPSDKGlue<Flavour>::loadKnownUserDicts()
{
    // The cache counts as filled only when it holds a path: if no usable dictionary was found, or
    // after ReleaseUserDicts, the next call reads the settings again.
    if (!m_userDicts.empty()) return;
    ComPtr<IKeyfoldGlobalSettings> settings;
    if (FAILED(CoCreateInstance(CLSID_KeyfoldGlobalSettings, nullptr, CLSCTX_ALL, IKeyfoldGlobalSettings::iid,
                                settings.putVoid())) ||
        FAILED(settings->CreateSubkey("OCRSettings", "User Dictionaries")))
        return;
    LONG read = 0;
    // Stops at the first number that has no value, so a gap hides what follows: with values 0, 1
    // and 3, read ends at 2 and value 3 is not reached.
    for (;; ++read) {
        BSTR path;
        if (FAILED(settings->GetRegistryString(kUserDictsSubpath, std::to_string(read), &path))) break;
        // Unreadable files and repeated paths are skipped but still counted in read. Two values
        // with the same path give one dictionary and two values read.
        if (opensForReading(path) && std::find(m_userDicts.begin(), m_userDicts.end(), path) == m_userDicts.end())
            m_userDicts.push_back(path);
    }
    m_userDictValuesRead = read;
}

template <typename Flavour>
HRESULT COPSDKGlue<Flavour>::GetUserDicts(std::vector<std::string>* paths, LONG* count, LONG* valuesRead)
{
    if (!paths || !count || !valuesRead) return E_POINTER;
    // If the global settings cannot be had, the list stays empty and the call still succeeds; no
    // engine is needed.
    loadKnownUserDicts();
    *paths = m_userDicts;
    *count = static_cast<LONG>(m_userDicts.size());
    *valuesRead = m_userDictValuesRead;
    return S_OK;
}

template <typename Flavour> HRESULT COPSDKGlue<Flavour>::ReleaseUserDicts()
{
    // Only the list is dropped; the count of values read stays until the list is loaded again.
    m_userDicts.clear();
    return S_OK;
}

template <typename Flavour> HRESULT COPSDKGlue<Flavour>::GetSelectedUserDict(LONG sid, std::string* path)
{
    if (!path) return E_POINTER;
    if (!m_loaded) return E_FAIL;
    loadKnownUserDicts();
    char selected[kPathSize] = {};
    // A selected dictionary that no longer opens is given as an empty path with S_OK, so the
    // caller sees no selection rather than an error.
    if (m_sdk.getUserDictionary(sid, selected, sizeof selected) != REC_OK) return E_FAIL;
    *path = opensForReading(selected) ? std::string(selected) : std::string();
    return S_OK;
}

template <typename Flavour> RECERR COPSDKGlue<Flavour>::endMaintenance()
{
    // Can be called at any time: with nothing open it reports success without calling the engine.
    if (!m_maintenanceOpen) return REC_OK;
    const RECERR rc = m_sdk.closeMaintenanceUD(m_sid);
    // If the close fails the flag stays set, so a later call tries again.
    if (rc == REC_OK) m_maintenanceOpen = false;
    return rc;
}

template <typename Flavour> HRESULT COPSDKGlue<Flavour>::SetSelectedUserDict(LONG sid, const std::string& path)
{
    if (!m_loaded) return E_FAIL;
    // Maintenance is open on the dictionary chosen before, so it is ended before the choice
    // changes.
    endMaintenance();
    return fromEngine(m_sdk.setUserDictionary(sid, path.c_str()));
}

template <typename Flavour> HRESULT COPSDKGlue<Flavour>::IsValidUserDict(const std::string& path, LONG* isValid)
{
    if (!isValid) return E_POINTER;
    if (!m_loaded) return E_FAIL;
    // The scratch collection keeps the bridge's own dictionary choice untouched.
    const std::int32_t scratch = m_sid + 1;
    // The engine opens for maintenance the dictionary selected in the collection, so the path is
    // selected in the scratch collection first and the open below gives the verdict.
    m_sdk.setUserDictionary(scratch, path.c_str());
    const RECERR rc = m_sdk.openMaintenanceUD(scratch);
    // Only these two codes answer the question. Any other fails the call and leaves isValid
    // untouched.
    if (rc != REC_OK && rc != REC_NOT_USER_DICT) return E_FAIL;
    // Closed at once, so that the next check finds the scratch collection without an open
    // dictionary.
    if (rc == REC_OK) m_sdk.closeMaintenanceUD(scratch);
    *isValid = rc == REC_OK ? 1 : 0;
    return S_OK;
}

// Opens a dictionary for editing and lists its words. It stays open for AddToUserDict,
// RemoveFromUserDict and ExportUserDict until UnloadUserDict closes it and selects the earlier
// dictionary again.
template <typename Flavour>
HRESULT COPSDKGlue<Flavour>::LoadUserDict(const std::string& path, std::vector<std::string>* words, LONG* count)
{
    if (!words || !count) return E_POINTER;
    if (!m_loaded) return E_FAIL;
    std::string previous;
    // The current selection must be read before the next steps replace it, as UnloadUserDict
    // restores it from this value.
    if (FAILED(GetSelectedUserDict(m_sid, &previous))) return E_FAIL;
    endMaintenance();
    if (m_sdk.setUserDictionary(m_sid, path.c_str()) != REC_OK) return E_FAIL;
    const RECERR opened = m_sdk.openMaintenanceUD(m_sid);
    // Told apart from other failures because it concerns the path the caller gave.
    if (opened == REC_UD_CANNOT_OPEN) return E_INVALIDARG;
    if (opened != REC_OK) return E_FAIL;
    // Both are set before the words are read, so that UnloadUserDict can close the dictionary and
    // restore the selection even if the reading fails.
    m_maintenanceOpen = true;
    m_previousUserDict = previous;
    std::vector<std::string> read;
    char word[kWordSize];
    RECERR rc = m_sdk.getFirstItemUD(m_sid, word, sizeof word);
    while (rc == REC_OK) {
        read.emplace_back(word);
        rc = m_sdk.getNextItemUD(m_sid, word, sizeof word);
    }
    if (rc != REC_END_OF_LIST) return E_FAIL;
    *words = std::move(read);
    *count = static_cast<LONG>(words->size());
    return S_OK;
}

// Saves if a path is given, closes the maintenance state and restores the earlier selection. A
// failed save is reported as E_INVALIDARG but does not prevent the other two steps.
template <typename Flavour> HRESULT COPSDKGlue<Flavour>::UnloadUserDict(const std::string& savePath)
{
    if (!m_loaded) return E_FAIL;
    HRESULT hr = S_OK;
    if (m_maintenanceOpen) {
        if (!savePath.empty() && m_sdk.saveUD(m_sid, savePath.c_str(), REC_UD_SAVE_SELECT) != REC_OK) hr = E_INVALIDARG;
        // With no save error before it, a failed close returns here with the open flag and the
        // earlier selection kept, so the caller can call again.
        if (m_sdk.closeMaintenanceUD(m_sid) != REC_OK && hr != E_INVALIDARG) return E_FAIL;
        m_maintenanceOpen = false;
    }
    if (m_previousUserDict) {
        // Copied because reset destroys the stored string, while the call below still needs the
        // path.
        const std::string previous = *m_previousUserDict;
        m_previousUserDict.reset();
        const HRESULT restored = SetSelectedUserDict(m_sid, previous);
        // The save error outranks a failed restore, because it tells the caller that the edited
        // words were not written.
        if (FAILED(restored) && hr != E_INVALIDARG) hr = restored;
    }
    return hr;
}

template <typename Flavour> HRESULT COPSDKGlue<Flavour>::AddToUserDict(const std::string& word)
{
    if (!m_loaded) return E_FAIL;
    const RECERR rc = m_sdk.addItemUD(m_sid, word.c_str());
    // A word the engine turns down gives E_INVALIDARG, so the caller can tell bad input from a
    // failing engine.
    return rc == REC_OK ? S_OK : rc == REC_UD_BAD_WORD ? E_INVALIDARG : E_FAIL;
}

template <typename Flavour> HRESULT COPSDKGlue<Flavour>::RemoveFromUserDict(const std::string& word)
{
    if (!m_loaded) return E_FAIL;
    return fromEngine(m_sdk.deleteItemUD(m_sid, word.c_str()));
}

template <typename Flavour> HRESULT COPSDKGlue<Flavour>::ExportUserDict(const std::string& path)
{
    if (!m_loaded) return E_FAIL;
    // With no dictionary open or no path there is nothing to write, and that counts as success.
    // The dictionary stays open after an export, unlike after UnloadUserDict.
    if (!m_maintenanceOpen || path.empty()) return S_OK;
    return fromEngine(m_sdk.saveUD(m_sid, path.c_str(), 0));
}

// This and the following accessors pass the caller's collection straight to the engine and do not
// touch m_sid. The loaded test comes first because the entry points may be null without an engine.
template <typename Flavour> HRESULT COPSDKGlue<Flavour>::GetSpell(LONG sid, LONG* value)
{
    if (!value) return E_POINTER;
    return m_loaded ? fromEngine(m_sdk.getSpell(sid, value)) : E_FAIL;
}
template <typename Flavour> HRESULT COPSDKGlue<Flavour>::SetSpell(LONG sid, LONG value)
{
    return m_loaded ? fromEngine(m_sdk.setSpell(sid, value)) : E_FAIL;
}
template <typename Flavour> HRESULT COPSDKGlue<Flavour>::SetSpellCorrection(LONG sid, LONG value)
{
    return m_loaded ? fromEngine(m_sdk.setSpellCorrection(sid, value)) : E_FAIL;
}
template <typename Flavour> HRESULT COPSDKGlue<Flavour>::GetRejectionSymbol(LONG sid, std::uint16_t* symbol)
{
    if (!symbol) return E_POINTER;
    return m_loaded ? fromEngine(m_sdk.getRejectionSymbol(sid, symbol)) : E_FAIL;
}
template <typename Flavour> HRESULT COPSDKGlue<Flavour>::SetRejectionSymbol(LONG sid, std::uint16_t symbol)
{
    return m_loaded ? fromEngine(m_sdk.setRejectionSymbol(sid, symbol)) : E_FAIL;
}
template <typename Flavour> HRESULT COPSDKGlue<Flavour>::GetMissingSymbol(LONG sid, std::uint16_t* symbol)
{
    if (!symbol) return E_POINTER;
    return m_loaded ? fromEngine(m_sdk.getMissingSymbol(sid, symbol)) : E_FAIL;
}
template <typename Flavour> HRESULT COPSDKGlue<Flavour>::SetMissingSymbol(LONG sid, std::uint16_t symbol)
{
    return m_loaded ? fromEngine(m_sdk.setMissingSymbol(sid, symbol)) : E_FAIL;
}
template <typename Flavour> HRESULT COPSDKGlue<Flavour>::GetRMTradeoff(LONG sid, LONG* value)
{
    if (!value) return E_POINTER;
    return m_loaded ? fromEngine(m_sdk.getRMTradeoff(sid, value)) : E_FAIL;
}
template <typename Flavour> HRESULT COPSDKGlue<Flavour>::SetRMTradeoff(LONG sid, LONG value)
{
    return m_loaded ? fromEngine(m_sdk.setRMTradeoff(sid, value)) : E_FAIL;
}
template <typename Flavour> HRESULT COPSDKGlue<Flavour>::GetPageDescription(LONG sid, LONG* value)
{
    if (!value) return E_POINTER;
    return m_loaded ? fromEngine(m_sdk.getPageDescription(sid, value)) : E_FAIL;
}
template <typename Flavour> HRESULT COPSDKGlue<Flavour>::SetPageDescription(LONG sid, LONG value)
{
    return m_loaded ? fromEngine(m_sdk.setPageDescription(sid, value)) : E_FAIL;
}
// Reads the engine's output level for the collection, which is separate from the format code in
// m_outputFormat that GetDestinationFormat returns.
template <typename Flavour> HRESULT COPSDKGlue<Flavour>::GetOutputFormat(LONG sid, LONG* level)
{
    if (!level) return E_POINTER;
    return m_loaded ? fromEngine(m_sdk.getOutputLevel(sid, level)) : E_FAIL;
}
template <typename Flavour> HRESULT COPSDKGlue<Flavour>::SetOutputFormat(LONG sid, LONG level)
{
    return m_loaded ? fromEngine(m_sdk.setOutputLevel(sid, level)) : E_FAIL;
}

template <typename Flavour> HRESULT COPSDKGlue<Flavour>::SetPDFQuality(LONG sid, LONG quality, BOOL useMrc)
{
    // For other format codes there is nothing to set, and the call succeeds even without a loaded
    // engine.
    if (m_outputFormat != 1024 && m_outputFormat != 2048) return S_OK;
    if (!m_loaded) return E_FAIL;
    const std::int32_t own = m_sid;
    // setNamedInt writes to m_sid, so the caller's collection takes its place for the calls below.
    // No path returns before m_sid is put back.
    m_sid = sid;
    HRESULT hr = S_OK;
    // UseMRC is one above the quality level, with 0 meaning off. Quality 50 is level 1, so UseMRC
    // becomes 2 with MRC and 0 without, and ColorQuality becomes 1 in both cases.
    if (m_outputFormat == 1024)
        hr = setNamedInt("Converters.Text.PDFImageOnText.UseMRC", useMrc ? qualityLevel(quality) + 1 : 0);
    // A failed setNamedInt has already stopped the engine, so the second setting must not be
    // tried.
    if (SUCCEEDED(hr)) {
        const char* name = m_outputFormat == 1024 ? "Converters.Text.PDFImageOnText.ColorQuality" : "Converters.Text.PDF.ColorQuality";
        hr = setNamedInt(name, qualityLevel(quality));
    }
    m_sid = own;
    return hr;
}

template <typename Flavour> HRESULT COPSDKGlue<Flavour>::IsSettingUsed(const std::string& name, BOOL* used)
{
    if (!used) return E_POINTER;
    if (!m_loaded) return E_FAIL;
    // Starts as used, and this value is the answer when the engine lacks the entry point.
    std::int32_t answer = 1;
    // An engine without the question reads every setting it has.
    if (m_sdk.settingIsUsed && m_sdk.settingIsUsed(name.c_str(), &answer) != REC_OK) return E_FAIL;
    *used = answer != 0 ? TRUE : FALSE;
    return S_OK;
}

// Generates the members defined in this source for both flavours; the bridge's conversion methods
// have their bodies elsewhere and are not generated here.
template class COPSDKGlue<Glue16Flavour>;
template class COPSDKGlue<Glue15Flavour>;

} // namespace kf::ocr
