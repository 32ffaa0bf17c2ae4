#pragma once
// The DeskLink 9 OCR engine as RecogHost92 drives it: the library named by the registry value "OcrPath"
// of HKEY_LOCAL_MACHINE "Software\RuriDidi\PersistentData\OCRVendor\SSOCR", its nine entries, the
// engine handle and the engine's formats.
#include "interfaces/OcrEngineApi.h"
#include "platform/core/HResult.h"
#include "platform/core/Library.h"

#include <string>
#include <vector>

namespace kf::ocr {

constexpr const char* kDeskLinkOcrKey = "Software\\RuriDidi\\PersistentData\\OCRVendor\\SSOCR";

struct EngineFormat {
    std::string name;
    std::string extension;
};

class DeskLinkEngine {
public:
    DeskLinkEngine() = default;
    // Stops the engine unless keepLoaded() was called.
    ~DeskLinkEngine();
    DeskLinkEngine(const DeskLinkEngine&) = delete;
    DeskLinkEngine& operator=(const DeskLinkEngine&) = delete;

    // Loads the library, checks the engine, initialises it with the settings file "Ocrsettings.ini" of
    // the user's application-data folder and reads its formats. E_NOINTERFACE for every failure (the
    // reason is logged).
    HRESULT start(std::uint32_t window);
    // OCRUninitialize when the engine is available, then the library is freed. Safe to call twice; does
    // nothing once keepLoaded() was called.
    void stop();
    // Leaves the library mapped for good: a worker is still inside it.
    void keepLoaded() { m_keepLoaded = true; }

    bool isLoaded() const { return m_library != nullptr; }
    bool isUp() const { return m_available && m_handle != 0; }
    const std::vector<EngineFormat>& formats() const { return m_formats; }
    bool hasProcessImages() const { return m_processImages != nullptr; }

    void preferences(std::uint32_t window) const;
    std::int32_t processImages(void* context, std::uint32_t window, const char* output, const char* format,
                               OCR_NEXTPAGE_CALLBACK nextPage, OCR_READROWS_CALLBACK readRows) const;
    std::int32_t processImagesEx(void* context, std::uint32_t window, const char* output, const char* format,
                                 OCR_NEXTPAGEEX_CALLBACK nextPage, OCR_PAGEDIB_CALLBACK pageDib) const;

private:
    void startEngine(std::uint32_t window);
    void readFormats();

    HMODULE m_library = nullptr;
    bool m_available = false;
    OCRENGINE m_handle = 0;
    bool m_keepLoaded = false;
    std::vector<EngineFormat> m_formats;
    decltype(&OCRIsAvailable) m_isAvailable = nullptr;
    decltype(&OCRInitialize) m_initialize = nullptr;
    decltype(&OCRSetFlags) m_setFlags = nullptr;
    decltype(&OCRGetProductName) m_getProductName = nullptr;
    decltype(&OCRListFormats) m_listFormats = nullptr;
    decltype(&OCRUninitialize) m_uninitialize = nullptr;
    decltype(&OCRPreferences) m_preferences = nullptr;
    decltype(&OCRProcessImages) m_processImages = nullptr;
    decltype(&OCRProcessImagesEx) m_processImagesEx = nullptr;
};

} // namespace kf::ocr
