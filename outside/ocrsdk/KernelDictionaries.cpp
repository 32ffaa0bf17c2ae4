// KernelAPI.so: languages, vertical and user dictionaries, and the recognition settings kept per collection.
#include "outside/ocrsdk/Dictionaries.h"
#include "outside/ocrsdk/EngineError.h"
#include "outside/ocrsdk/Handles.h"
#include "outside/ocrsdk/Languages.h"
#include "outside/ocrsdk/Recognizer.h"

#include <algorithm>

using namespace kf::ocrsdk;

namespace {

// Copies text whole into a caller's buffer: a text that does not fit is an error, never cut.
void copyWhole(const std::string& text, char* out, std::int32_t size)
{
    require(out && size > 0, "a buffer is needed");
    if (text.size() >= static_cast<std::size_t>(size))
        throw EngineError(REC_ERR_PARAMETER, "a buffer of " + std::to_string(size) + " bytes cannot hold \"" + text + "\"");
    copyText(text, out, size);
}

EngineSettings& settings() { return Engine::instance().settings(); }

std::int32_t getInt(std::int32_t sid, const char* name) { return settings().getInt(sid, name); }

void setInt(std::int32_t sid, const char* name, std::int32_t value) { settings().set(sid, *EngineSettings::find(name), value); }

void setString(std::int32_t sid, const char* name, std::string value)
{
    settings().set(sid, *EngineSettings::find(name), std::move(value));
}

RECERR nextVerticalDict(std::int32_t* cursor, char* name, std::int32_t size)
{
    require(cursor && *cursor >= 0, "a cursor is needed");
    const auto names = verticalDictNames();
    if (static_cast<std::size_t>(*cursor) >= names.size()) return REC_END_OF_LIST;
    copyWhole(names[static_cast<std::size_t>(*cursor)], name, size);
    ++*cursor;
    return REC_OK;
}

} // namespace

KF_OCRSDK_EXPORT RECERR kRecGetLanguages(std::int32_t sid, std::int32_t* states)
{
    return runEntry("kRecGetLanguages", [&] {
        require(states, "an array of states is needed");
        const LanguageStates current = statesOf(settings().getString(sid, setting::kLanguages));
        std::copy(current.begin(), current.end(), states);
        return REC_OK;
    });
}

KF_OCRSDK_EXPORT RECERR kRecSetLanguages(std::int32_t sid, const std::int32_t* states)
{
    return runEntry("kRecSetLanguages", [&] {
        require(states, "an array of states is needed");
        LanguageStates wanted;
        std::copy(states, states + REC_LANGUAGE_COUNT, wanted.begin());
        std::string selection = selectionOf(wanted);
        Recognizer::requireInstalled(selection);
        setString(sid, setting::kLanguages, std::move(selection));
        return REC_OK;
    });
}

KF_OCRSDK_EXPORT RECERR kRecGetLanguageInfo(std::int32_t language, char* name, std::int32_t size)
{
    return runEntry("kRecGetLanguageInfo", [&] {
        copyWhole(languageAt(language).name, name, size);
        return REC_OK;
    });
}

KF_OCRSDK_EXPORT RECERR kRecGetFirstVerticalDict(std::int32_t* cursor, char* name, std::int32_t size)
{
    return runEntry("kRecGetFirstVerticalDict", [&] {
        require(cursor, "a cursor is needed");
        *cursor = 0;
        return nextVerticalDict(cursor, name, size);
    });
}

KF_OCRSDK_EXPORT RECERR kRecGetNextVerticalDict(std::int32_t* cursor, char* name, std::int32_t size)
{
    return runEntry("kRecGetNextVerticalDict", [&] { return nextVerticalDict(cursor, name, size); });
}

KF_OCRSDK_EXPORT RECERR kRecGetVerticalDictionaries(std::int32_t sid, char* records, std::int32_t capacity, std::int32_t* count)
{
    return runEntry("kRecGetVerticalDictionaries", [&] {
        require(count && capacity >= 0 && (records || capacity == 0), "records and a count are needed");
        const auto selected = splitDictNames(settings().getString(sid, setting::kVerticalDictionaries));
        const auto n = std::min<std::size_t>(selected.size(), static_cast<std::size_t>(capacity));
        for (std::size_t i = 0; i < n; ++i) copyWhole(selected[i], records + i * REC_VERTICAL_DICT_NAME_SIZE, REC_VERTICAL_DICT_NAME_SIZE);
        *count = static_cast<std::int32_t>(n);
        return REC_OK;
    });
}

KF_OCRSDK_EXPORT RECERR kRecSetVerticalDictionaries(std::int32_t sid, const char* records, std::int32_t count)
{
    return runEntry("kRecSetVerticalDictionaries", [&] {
        require(count >= 0 && (records || count == 0), "records are needed");
        const auto known = verticalDictNames();
        std::vector<std::string> names;
        for (std::int32_t i = 0; i < count; ++i) {
            const char* record = records + static_cast<std::size_t>(i) * REC_VERTICAL_DICT_NAME_SIZE;
            const std::string name(record, strnlen(record, REC_VERTICAL_DICT_NAME_SIZE));
            if (name.size() == REC_VERTICAL_DICT_NAME_SIZE || std::find(known.begin(), known.end(), name) == known.end())
                throw EngineError(REC_ERR_NO_VERTICAL_DICT, "there is no vertical dictionary " + name);
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
        setString(sid, setting::kVerticalDictionaries, joinDictNames(names));
        return REC_OK;
    });
}

KF_OCRSDK_EXPORT RECERR kRecGetUserDictionary(std::int32_t sid, char* path, std::int32_t size)
{
    return runEntry("kRecGetUserDictionary", [&] {
        copyWhole(settings().getString(sid, setting::kUserDictionary), path, size);
        return REC_OK;
    });
}
KF_OCRSDK_A_TWIN(RECERR, kRecGetUserDictionary, (std::int32_t, char*, std::int32_t))

KF_OCRSDK_EXPORT RECERR kRecSetUserDictionary(std::int32_t sid, const char* path)
{
    return runEntry("kRecSetUserDictionary", [&] {
        require(path, "a path is needed");
        setString(sid, setting::kUserDictionary, path);
        return REC_OK;
    });
}
KF_OCRSDK_A_TWIN(RECERR, kRecSetUserDictionary, (std::int32_t, const char*))

KF_OCRSDK_EXPORT RECERR kRecOpenMaintenanceUD(std::int32_t sid)
{
    return runEntry("kRecOpenMaintenanceUD", [&] {
        const std::string path = settings().getString(sid, setting::kUserDictionary);
        if (path.empty()) throw EngineError(REC_UD_CANNOT_OPEN, "no user dictionary is selected");
        Engine::instance().dictionaries().open(sid, path);
        return REC_OK;
    });
}

KF_OCRSDK_EXPORT RECERR kRecGetFirstItemUD(std::int32_t sid, char* word, std::int32_t size)
{
    return runEntry("kRecGetFirstItemUD", [&] {
        std::string item;
        if (!Engine::instance().dictionaries().first(sid, &item)) return REC_END_OF_LIST;
        copyWhole(item, word, size);
        return REC_OK;
    });
}

KF_OCRSDK_EXPORT RECERR kRecGetNextItemUD(std::int32_t sid, char* word, std::int32_t size)
{
    return runEntry("kRecGetNextItemUD", [&] {
        std::string item;
        if (!Engine::instance().dictionaries().next(sid, &item)) return REC_END_OF_LIST;
        copyWhole(item, word, size);
        return REC_OK;
    });
}

KF_OCRSDK_EXPORT RECERR kRecAddItemUD(std::int32_t sid, const char* word)
{
    return runEntry("kRecAddItemUD", [&] {
        require(word, "a word is needed");
        Engine::instance().dictionaries().add(sid, word);
        return REC_OK;
    });
}

KF_OCRSDK_EXPORT RECERR kRecDeleteItemUD(std::int32_t sid, const char* word)
{
    return runEntry("kRecDeleteItemUD", [&] {
        require(word, "a word is needed");
        Engine::instance().dictionaries().remove(sid, word);
        return REC_OK;
    });
}

KF_OCRSDK_EXPORT RECERR kRecSaveUD(std::int32_t sid, const char* path, std::int32_t flags)
{
    return runEntry("kRecSaveUD", [&] {
        require(path && *path, "a path is needed");
        const bool select = (flags & REC_UD_SAVE_SELECT) != 0;
        Engine::instance().dictionaries().save(sid, path, select);
        if (select) setString(sid, setting::kUserDictionary, path);
        return REC_OK;
    });
}
KF_OCRSDK_A_TWIN(RECERR, kRecSaveUD, (std::int32_t, const char*, std::int32_t))

KF_OCRSDK_EXPORT RECERR kRecCloseMaintenanceUD(std::int32_t sid)
{
    return runEntry("kRecCloseMaintenanceUD", [&] {
        Engine::instance().dictionaries().close(sid);
        return REC_OK;
    });
}

#define KF_OCRSDK_INT_SETTING(getter, setter, name)                                                   \
    KF_OCRSDK_EXPORT RECERR getter(std::int32_t sid, std::int32_t* value)                            \
    {                                                                                                 \
        return runEntry(#getter, [&] {                                                                \
            require(value, "a value is needed");                                                      \
            *value = getInt(sid, name);                                                               \
            return REC_OK;                                                                            \
        });                                                                                           \
    }                                                                                                 \
    KF_OCRSDK_EXPORT RECERR setter(std::int32_t sid, std::int32_t value)                             \
    {                                                                                                 \
        return runEntry(#setter, [&] {                                                                \
            setInt(sid, name, value);                                                                 \
            return REC_OK;                                                                            \
        });                                                                                           \
    }

KF_OCRSDK_INT_SETTING(kRecGetSpell, kRecSetSpell, setting::kSpell)
KF_OCRSDK_INT_SETTING(kRecGetRMTradeoff, kRecSetRMTradeoff, setting::kRMTradeoff)
KF_OCRSDK_INT_SETTING(kRecGetPageDescription, kRecSetPageDescription, setting::kPageDescription)

KF_OCRSDK_EXPORT RECERR kRecSetSpellCorrection(std::int32_t sid, std::int32_t on)
{
    return runEntry("kRecSetSpellCorrection", [&] {
        setInt(sid, setting::kSpellCorrection, on);
        return REC_OK;
    });
}

#define KF_OCRSDK_SYMBOL_SETTING(getter, setter, name)                                                \
    KF_OCRSDK_EXPORT RECERR getter(std::int32_t sid, std::uint16_t* symbol)                          \
    {                                                                                                 \
        return runEntry(#getter, [&] {                                                                \
            require(symbol, "a symbol is needed");                                                    \
            *symbol = static_cast<std::uint16_t>(getInt(sid, name));                                  \
            return REC_OK;                                                                            \
        });                                                                                           \
    }                                                                                                 \
    KF_OCRSDK_EXPORT RECERR setter(std::int32_t sid, std::uint16_t symbol)                           \
    {                                                                                                 \
        return runEntry(#setter, [&] {                                                                \
            setInt(sid, name, symbol);                                                                \
            return REC_OK;                                                                            \
        });                                                                                           \
    }

KF_OCRSDK_SYMBOL_SETTING(kRecGetRejectionSymbol, kRecSetRejectionSymbol, setting::kRejectionSymbol)
KF_OCRSDK_SYMBOL_SETTING(kRecGetMissingSymbol, kRecSetMissingSymbol, setting::kMissingSymbol)
