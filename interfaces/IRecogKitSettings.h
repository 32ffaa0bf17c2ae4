#pragma once
// IRecogKit16Settings: the engine settings that the SDK bridge's option pages and user-dictionary dialogs
// read and change, reached by QueryInterface on the bridge object. RecogKit15's bridge serves the same
// slots as IRecogKit15Settings. Called on the bridge's thread only.
//
// "Engine" methods need a loaded engine (LoadEngine succeeded) and otherwise answer E_FAIL, touching
// nothing. Methods with a sid work in that settings collection; the others in the bridge's own (0).
// Lists come back as vectors (the pages live in the bridge's module). Paths and names are UTF-8.
#include "platform/com/Unknown.h"
#include "platform/core/Types.h"

#include <cstdint>
#include <string>
#include <vector>

struct IRecogKit16Settings : IUnknown {
    static constexpr IID iid = makeGuid("99C87491-02BF-4E6C-BE23-C59C96C286EE");

    // 3: the format code last given to SelectOutputFormat or ShowOptions2 (0 before either).
    virtual HRESULT GetDestinationFormat(LONG* format) = 0;
    // 4-5: engine; the 123 languages' names and states in the bridge's collection; the count is 123.
    virtual HRESULT GetLanguages(std::vector<std::string>* names, std::vector<LONG>* states, LONG* count) = 0;
    virtual HRESULT SetLanguages(LONG sid, const std::vector<LONG>& states) = 0;
    // 6-8: engine; vertical dictionaries (names of at most 63 bytes): all, selected, select.
    virtual HRESULT GetVerticalDicts(std::vector<std::string>* names, LONG* count) = 0;
    virtual HRESULT GetSelectedVerticalDicts(LONG sid, std::vector<std::string>* names, LONG* count) = 0;
    virtual HRESULT SetSelectedVerticalDicts(LONG sid, const std::vector<std::string>& names, LONG count) = 0;
    // 9-10: the known user dictionaries from the global settings, and the number of values read; forgets them.
    virtual HRESULT GetUserDicts(std::vector<std::string>* paths, LONG* count, LONG* valuesRead) = 0;
    virtual HRESULT ReleaseUserDicts() = 0;
    // 11-12: engine; the selected user dictionary ("" when none or when its file does not open), select one.
    virtual HRESULT GetSelectedUserDict(LONG sid, std::string* path) = 0;
    virtual HRESULT SetSelectedUserDict(LONG sid, const std::string& path) = 0;
    // 13: engine; whether the engine takes the file as a user dictionary (flag 1 or 0; S_OK both ways).
    virtual HRESULT IsValidUserDict(const std::string& path, LONG* isValid) = 0;
    // 14-18: engine; editing one user dictionary: open it and read its words, close it (saving into a
    // non-empty path) and select the previous one again, add, remove, export.
    virtual HRESULT LoadUserDict(const std::string& path, std::vector<std::string>* words, LONG* count) = 0;
    virtual HRESULT UnloadUserDict(const std::string& savePath) = 0;
    virtual HRESULT AddToUserDict(const std::string& word) = 0;
    virtual HRESULT RemoveFromUserDict(const std::string& word) = 0;
    virtual HRESULT ExportUserDict(const std::string& path) = 0;
    // 19-31: engine; recognition settings handed to the engine unchanged.
    virtual HRESULT GetSpell(LONG sid, LONG* value) = 0;
    virtual HRESULT SetSpell(LONG sid, LONG value) = 0;
    virtual HRESULT SetSpellCorrection(LONG sid, LONG value) = 0;
    virtual HRESULT GetRejectionSymbol(LONG sid, std::uint16_t* symbol) = 0;
    virtual HRESULT SetRejectionSymbol(LONG sid, std::uint16_t symbol) = 0;
    virtual HRESULT GetMissingSymbol(LONG sid, std::uint16_t* symbol) = 0;
    virtual HRESULT SetMissingSymbol(LONG sid, std::uint16_t symbol) = 0;
    virtual HRESULT GetRMTradeoff(LONG sid, LONG* value) = 0;
    virtual HRESULT SetRMTradeoff(LONG sid, LONG value) = 0;
    virtual HRESULT GetPageDescription(LONG sid, LONG* value) = 0;
    virtual HRESULT SetPageDescription(LONG sid, LONG value) = 0;
    virtual HRESULT GetOutputFormat(LONG sid, LONG* level) = 0;
    virtual HRESULT SetOutputFormat(LONG sid, LONG level) = 0;
    // 32: engine, with output format 1024 or 2048 only (else S_OK, nothing done): the PDF converter's
    // colour quality (0-100) and mixed raster content.
    virtual HRESULT SetPDFQuality(LONG sid, LONG quality, BOOL useMrc) = 0;
};

// Which of the engine's settings its recognition reads, so that option pages grey out the ones it only
// keeps. Reached by QueryInterface on the bridge object; called on the bridge's thread only.
struct IRecogKitSettingUse : IUnknown {
    static constexpr IID iid = makeGuid("4C1A7E52-93D0-4B6E-8F21-6A0D5B3C9E17");

    // Engine (E_FAIL without a loaded engine); name as in the engine's setting table. TRUE when recognition
    // reads the setting, and for an engine that cannot tell; FALSE when it only keeps it.
    virtual HRESULT IsSettingUsed(const std::string& name, BOOL* used) = 0;
};

// The same slots under RecogKit15's own interface id.
struct IRecogKit15Settings : IRecogKit16Settings {
    static constexpr IID iid = makeGuid("F7EC479A-5A52-4916-B369-1FB16162A10B");
};
