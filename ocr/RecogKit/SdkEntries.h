#pragma once
// The engine entry points the SDK bridge calls, resolved by name from the two SDK libraries into a table
// typed by the engine's header. The OmniPage 16 SDK is asked for each name's "A" twin first and its plain
// name after; the 15 SDK for plain names only.
#include "interfaces/RecApi.h"
#include "platform/core/Library.h"

namespace kf::ocr {

struct SdkEntries {
    // RecAPIPlus
    decltype(&RecInitPlus) initPlus = nullptr;
    decltype(&RecQuitPlus) quitPlus = nullptr;
    decltype(&RecCreateDoc) createDoc = nullptr;
    decltype(&RecInsertPage) insertPage = nullptr;
    decltype(&RecConvert2Doc) convert2Doc = nullptr;
    decltype(&RecCloseDoc) closeDoc = nullptr;
    decltype(&RecSetOutputFormat) setOutputFormat = nullptr;
    decltype(&RecGetOutputLevel) getOutputLevel = nullptr;
    decltype(&RecSetOutputLevel) setOutputLevel = nullptr;
    // KernelAPI: pages
    decltype(&kRecOpenImgFile) openImgFile = nullptr;
    decltype(&kRecGetImgFilePageCount) getImgFilePageCount = nullptr;
    decltype(&kRecLoadImg) loadImg = nullptr;
    decltype(&kRecFreeImg) freeImg = nullptr;
    decltype(&kRecCloseImgFile) closeImgFile = nullptr;
    decltype(&kRecDetectBlankPage) detectBlankPage = nullptr;
    decltype(&kRecPreprocessImg) preprocessImg = nullptr;
    decltype(&kRecRecognize) recognize = nullptr;
    decltype(&kRecSetCBProgMon) setCBProgMon = nullptr;
    decltype(&kRecGetLastError) getLastError = nullptr;
    decltype(&kRecGetErrorUIText) getErrorUIText = nullptr;
    // KernelAPI: settings
    decltype(&kRecSettingGetHandle) settingGetHandle = nullptr;
    decltype(&kRecSettingSetInt) settingSetInt = nullptr;
    decltype(&kRecSettingSetDouble) settingSetDouble = nullptr;
    decltype(&kRecSettingSetString) settingSetString = nullptr;
    decltype(&kRecSettingSave) settingSave = nullptr;
    decltype(&kRecSettingLoad) settingLoad = nullptr;
    decltype(&kRecSettingIsUsed) settingIsUsed = nullptr;   // optional: null when the engine has none
    // KernelAPI: languages and dictionaries
    decltype(&kRecGetLanguages) getLanguages = nullptr;
    decltype(&kRecSetLanguages) setLanguages = nullptr;
    decltype(&kRecGetLanguageInfo) getLanguageInfo = nullptr;
    decltype(&kRecGetFirstVerticalDict) getFirstVerticalDict = nullptr;
    decltype(&kRecGetNextVerticalDict) getNextVerticalDict = nullptr;
    decltype(&kRecGetVerticalDictionaries) getVerticalDictionaries = nullptr;
    decltype(&kRecSetVerticalDictionaries) setVerticalDictionaries = nullptr;
    decltype(&kRecGetUserDictionary) getUserDictionary = nullptr;
    decltype(&kRecSetUserDictionary) setUserDictionary = nullptr;
    decltype(&kRecOpenMaintenanceUD) openMaintenanceUD = nullptr;
    decltype(&kRecGetFirstItemUD) getFirstItemUD = nullptr;
    decltype(&kRecGetNextItemUD) getNextItemUD = nullptr;
    decltype(&kRecAddItemUD) addItemUD = nullptr;
    decltype(&kRecDeleteItemUD) deleteItemUD = nullptr;
    decltype(&kRecSaveUD) saveUD = nullptr;
    decltype(&kRecCloseMaintenanceUD) closeMaintenanceUD = nullptr;
    // KernelAPI: recognition settings
    decltype(&kRecGetSpell) getSpell = nullptr;
    decltype(&kRecSetSpell) setSpell = nullptr;
    decltype(&kRecSetSpellCorrection) setSpellCorrection = nullptr;
    decltype(&kRecGetRejectionSymbol) getRejectionSymbol = nullptr;
    decltype(&kRecSetRejectionSymbol) setRejectionSymbol = nullptr;
    decltype(&kRecGetMissingSymbol) getMissingSymbol = nullptr;
    decltype(&kRecSetMissingSymbol) setMissingSymbol = nullptr;
    decltype(&kRecGetRMTradeoff) getRMTradeoff = nullptr;
    decltype(&kRecSetRMTradeoff) setRMTradeoff = nullptr;
    decltype(&kRecGetPageDescription) getPageDescription = nullptr;
    decltype(&kRecSetPageDescription) setPageDescription = nullptr;

    // Resolves the document library's entries; false when one is missing.
    bool resolveRecApiPlus(HMODULE library, bool aTwinsFirst);
    // Resolves the kernel library's entries; false when one is missing.
    bool resolveKernelApi(HMODULE library, bool aTwinsFirst);
};

} // namespace kf::ocr
