/*
 * Fills the table of engine function pointers by looking names up in the two SDK libraries, one
 * method per library. Both methods go through the same helper, which writes the pointer it finds,
 * or null, straight into the member it is given. The required lookups are chained with &&, so the
 * first missing name ends the chain and gives false; members after it keep what they held before,
 * which is null in a fresh table. A table is therefore complete only when both methods have
 * returned true.
 */
#include "ocr/RecogKit/SdkEntries.h"

#include <string>

namespace kf::ocr {

namespace {

// Looks an entry up by name; with aTwin its "A" twin first. False when neither is there.
template <typename F> bool resolve(HMODULE library, const char* name, bool aTwin, F& entry)
{
    // With aTwin set, "RecInitPlus" is tried as "RecInitPlusA" first. The temporary string lives
    // until the call has returned, so the pointer from c_str() stays valid for the lookup.
    FARPROC found = aTwin ? GetProcAddress(library, (std::string(name) + "A").c_str()) : nullptr;
    if (!found) found = GetProcAddress(library, name);
    // The cast takes its type from the member passed in and nothing checks it against the name, so
    // a name paired with the wrong member still compiles and fails only when it is called.
    entry = reinterpret_cast<F>(found);
    return found != nullptr;
}

} // namespace

// The caller's flag is handed on only for some names; those passed false are looked up by their
// plain name whatever the flag says.
bool SdkEntries::resolveRecApiPlus(HMODULE l, bool a)
{
    return resolve(l, "RecInitPlus", a, initPlus) && resolve(l, "RecQuitPlus", false, quitPlus) &&
           resolve(l, "RecCreateDoc", a, createDoc) && resolve(l, "RecInsertPage", false, insertPage) &&
           resolve(l, "RecConvert2Doc", a, convert2Doc) && resolve(l, "RecCloseDoc", false, closeDoc) &&
           resolve(l, "RecSetOutputFormat", a, setOutputFormat) && resolve(l, "RecGetOutputLevel", false, getOutputLevel) &&
           resolve(l, "RecSetOutputLevel", false, setOutputLevel);
}

bool SdkEntries::resolveKernelApi(HMODULE l, bool a)
{
    // Kept out of the chain and its result ignored, because the engine may lack this entry: a miss
    // leaves the member null without failing the method, so callers must test it before use.
    resolve(l, "kRecSettingIsUsed", false, settingIsUsed);
    return resolve(l, "kRecOpenImgFile", a, openImgFile) && resolve(l, "kRecGetImgFilePageCount", false, getImgFilePageCount) &&
           resolve(l, "kRecLoadImg", false, loadImg) && resolve(l, "kRecFreeImg", false, freeImg) &&
           resolve(l, "kRecCloseImgFile", false, closeImgFile) && resolve(l, "kRecDetectBlankPage", false, detectBlankPage) &&
           resolve(l, "kRecPreprocessImg", false, preprocessImg) && resolve(l, "kRecRecognize", a, recognize) &&
           resolve(l, "kRecSetCBProgMon", false, setCBProgMon) && resolve(l, "kRecGetLastError", false, getLastError) &&
           resolve(l, "kRecGetErrorUIText", false, getErrorUIText) &&
           resolve(l, "kRecSettingGetHandle", false, settingGetHandle) && resolve(l, "kRecSettingSetInt", false, settingSetInt) &&
           resolve(l, "kRecSettingSetDouble", false, settingSetDouble) &&
           resolve(l, "kRecSettingSetString", false, settingSetString) && resolve(l, "kRecSettingSave", a, settingSave) &&
           resolve(l, "kRecSettingLoad", a, settingLoad) &&
           resolve(l, "kRecGetLanguages", false, getLanguages) && resolve(l, "kRecSetLanguages", false, setLanguages) &&
           resolve(l, "kRecGetLanguageInfo", false, getLanguageInfo) &&
           resolve(l, "kRecGetFirstVerticalDict", false, getFirstVerticalDict) &&
           resolve(l, "kRecGetNextVerticalDict", false, getNextVerticalDict) &&
           resolve(l, "kRecGetVerticalDictionaries", false, getVerticalDictionaries) &&
           resolve(l, "kRecSetVerticalDictionaries", false, setVerticalDictionaries) &&
           resolve(l, "kRecGetUserDictionary", a, getUserDictionary) && resolve(l, "kRecSetUserDictionary", a, setUserDictionary) &&
           resolve(l, "kRecOpenMaintenanceUD", false, openMaintenanceUD) && resolve(l, "kRecGetFirstItemUD", false, getFirstItemUD) &&
           resolve(l, "kRecGetNextItemUD", false, getNextItemUD) && resolve(l, "kRecAddItemUD", false, addItemUD) &&
           resolve(l, "kRecDeleteItemUD", false, deleteItemUD) && resolve(l, "kRecSaveUD", a, saveUD) &&
           resolve(l, "kRecCloseMaintenanceUD", false, closeMaintenanceUD) &&
           resolve(l, "kRecGetSpell", false, getSpell) && resolve(l, "kRecSetSpell", false, setSpell) &&
           resolve(l, "kRecSetSpellCorrection", false, setSpellCorrection) &&
           resolve(l, "kRecGetRejectionSymbol", false, getRejectionSymbol) &&
           resolve(l, "kRecSetRejectionSymbol", false, setRejectionSymbol) &&
           resolve(l, "kRecGetMissingSymbol", false, getMissingSymbol) && resolve(l, "kRecSetMissingSymbol", false, setMissingSymbol) &&
           resolve(l, "kRecGetRMTradeoff", false, getRMTradeoff) && resolve(l, "kRecSetRMTradeoff", false, setRMTradeoff) &&
           resolve(l, "kRecGetPageDescription", false, getPageDescription) &&
           resolve(l, "kRecSetPageDescription", false, setPageDescription);
}

} // namespace kf::ocr
