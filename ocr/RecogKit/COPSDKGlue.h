#pragma once
// The OCR bridge over the OmniPage Capture SDK, one template for both SDK versions: COP16SDKGlue
// (RecogKit16) and COP15SDKGlue (RecogKit15). It serves IOCRConversion by driving the engine that the
// SDK locator loads, and IRecogKit16Settings (IRecogKit15Settings) for its option pages.
//
// Apartment-threaded: one thread calls an object. The engine calls the progress callback on that thread
// during the page steps. Releasing an object with a document open closes the document, deletes its work
// file and writes no output; releasing it does not stop the engine (UnLoadEngine does).
#include "interfaces/IOCRConversion.h"
#include "interfaces/IOPSDK_Manager.h"
#include "ocr/OcrProgressChannel.h"
#include "ocr/RecogKit/GlueFlavour.h"
#include "ocr/RecogKit/SdkEntries.h"
#include "platform/com/ComObject.h"

#include <optional>
#include <string>
#include <vector>

namespace kf::ocr {

template <typename Flavour>
class COPSDKGlue final
    : public kf::com::ComObject<COPSDKGlue<Flavour>, IOCRConversion, typename Flavour::SettingsInterface,
                                IRecogKitSettingUse> {
public:
    COPSDKGlue();
    ~COPSDKGlue() override;

    // IOCRConversion
    HRESULT LoadEngine(HWND hParent, std::uint32_t uMsg, HANDLE hScanBusy) override;
    HRESULT ContinueConversion(const BSTR& FileIn) override;
    HRESULT StartConversion(const BSTR& FileIn, const BSTR& FileOut) override;
    HRESULT FinishConversion() override;
    HRESULT UnLoadEngine() override;
    HRESULT GetWaitHint(LONG* WaitHint) override;
    HRESULT SelectOutputFormat(LONG type) override;
    HRESULT GetCapabilities(LONG* Priority, LONG* SupportedTypes, BSTR* name) override;
    HRESULT ShowOptions(HWND hWnd) override;
    HRESULT ShowOptions2(HWND hWnd, LONG iDestinationFormat) override;

    // IRecogKit16Settings
    HRESULT GetDestinationFormat(LONG* format) override;
    HRESULT GetLanguages(std::vector<std::string>* names, std::vector<LONG>* states, LONG* count) override;
    HRESULT SetLanguages(LONG sid, const std::vector<LONG>& states) override;
    HRESULT GetVerticalDicts(std::vector<std::string>* names, LONG* count) override;
    HRESULT GetSelectedVerticalDicts(LONG sid, std::vector<std::string>* names, LONG* count) override;
    HRESULT SetSelectedVerticalDicts(LONG sid, const std::vector<std::string>& names, LONG count) override;
    HRESULT GetUserDicts(std::vector<std::string>* paths, LONG* count, LONG* valuesRead) override;
    HRESULT ReleaseUserDicts() override;
    HRESULT GetSelectedUserDict(LONG sid, std::string* path) override;
    HRESULT SetSelectedUserDict(LONG sid, const std::string& path) override;
    HRESULT IsValidUserDict(const std::string& path, LONG* isValid) override;
    HRESULT LoadUserDict(const std::string& path, std::vector<std::string>* words, LONG* count) override;
    HRESULT UnloadUserDict(const std::string& savePath) override;
    HRESULT AddToUserDict(const std::string& word) override;
    HRESULT RemoveFromUserDict(const std::string& word) override;
    HRESULT ExportUserDict(const std::string& path) override;
    HRESULT GetSpell(LONG sid, LONG* value) override;
    HRESULT SetSpell(LONG sid, LONG value) override;
    HRESULT SetSpellCorrection(LONG sid, LONG value) override;
    HRESULT GetRejectionSymbol(LONG sid, std::uint16_t* symbol) override;
    HRESULT SetRejectionSymbol(LONG sid, std::uint16_t symbol) override;
    HRESULT GetMissingSymbol(LONG sid, std::uint16_t* symbol) override;
    HRESULT SetMissingSymbol(LONG sid, std::uint16_t symbol) override;
    HRESULT GetRMTradeoff(LONG sid, LONG* value) override;
    HRESULT SetRMTradeoff(LONG sid, LONG value) override;
    HRESULT GetPageDescription(LONG sid, LONG* value) override;
    HRESULT SetPageDescription(LONG sid, LONG value) override;
    HRESULT GetOutputFormat(LONG sid, LONG* level) override;
    HRESULT SetOutputFormat(LONG sid, LONG level) override;
    HRESULT SetPDFQuality(LONG sid, LONG quality, BOOL useMrc) override;

    // IRecogKitSettingUse
    HRESULT IsSettingUsed(const std::string& name, BOOL* used) override;

    // The progress state the engine's callback works on.
    struct Progress {
        OcrProgressChannel channel;
        bool stageSent = false;
        bool newPageSeen = false;
        bool pageChanged = false;
        bool cancelled = false;
        LONG lastPercent = 0;
        LONG pageCounter = 0;
    };

private:
    // Reports a failing engine call (the engine's last error and its text for the user) to the log.
    void reportError(const char* function) const;
    // Quits the engine; the bridge counts as not loaded (its libraries stay held).
    void stopEngine();
    // Sets a named integer setting in the current collection; a failure stops the engine.
    HRESULT setNamedInt(const std::string& name, std::int32_t value);
    // Adds the pages of one image file to the open document.
    HRESULT processPages(const std::string& file);
    // Closes the open document and deletes its work file.
    RECERR closeDocument();
    void findEngineWorkFolder();
    // The known user dictionaries, read once from the global settings.
    void loadKnownUserDicts();
    // Ends an open maintenance state; the engine's code.
    RECERR endMaintenance();

    ComPtr<typename Flavour::ManagerInterface> m_locator;
    HMODULE m_recApiPlus = nullptr;
    HMODULE m_kernelApi = nullptr;
    SdkEntries m_sdk;
    LONG m_outputFormat = 0;
    HWND m_optionsWindow = nullptr;
    bool m_loaded = false;
    std::int32_t m_sid = 0;
    HDOC m_document = nullptr;
    std::string m_outputPath;
    std::string m_workFile;
    Progress m_progress;
    // Dictionary caches.
    std::optional<std::vector<std::string>> m_verticalDicts;
    std::vector<std::string> m_userDicts;
    LONG m_userDictValuesRead = 0;
    bool m_maintenanceOpen = false;
    std::optional<std::string> m_previousUserDict;
};

using COP16SDKGlue = COPSDKGlue<Glue16Flavour>;
using COP15SDKGlue = COPSDKGlue<Glue15Flavour>;

extern template class COPSDKGlue<Glue16Flavour>;
extern template class COPSDKGlue<Glue15Flavour>;

} // namespace kf::ocr
