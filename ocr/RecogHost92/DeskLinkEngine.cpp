/*
 * Loads the OCR library named in the registry, opens an engine in it, reads its formats and
 * forwards conversion calls to it. Inside start() each failed step throws through refuse(), and
 * start() turns the exception into a log entry and E_NOINTERFACE. The library, the availability
 * flag and the engine handle are the shared state; conversions need all three, and stop() gives
 * them up in the reverse order.
 */
#include "ocr/RecogHost92/DeskLinkEngine.h"

#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/registry/Registry.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace kf::ocr {

namespace {

constexpr std::int32_t kEngineFlags = 33;
constexpr const char* kApplicationName = "Keyfold 4.0";
constexpr const char* kSettingsFileName = "Ocrsettings.ini";

[[noreturn]] void refuse(const std::string& why) { throw kf::core::HResultError(E_NOINTERFACE, "DeskLink OCR engine: " + why); }

template <typename F>
void resolve(HMODULE library, const char* name, F& entry)
{
    // A missing entry is left null and is no failure yet; startEngine judges the whole set
    // afterwards.
    entry = reinterpret_cast<F>(GetProcAddress(library, name));
}

} // namespace

DeskLinkEngine::~DeskLinkEngine()
{
    if (!m_keepLoaded) stop();
}

HRESULT DeskLinkEngine::start(std::uint32_t window)
{
    try {
        startEngine(window);
        readFormats();
        return S_OK;
    } catch (const kf::core::HResultError& e) {
        kf::core::logWarning(e.what());
    } catch (const std::exception& e) {
        kf::core::logWarning(std::string("DeskLink OCR engine: ") + e.what());
    }
    // Reached with a handle when the engine came up but its format list was refused; the engine is
    // then shut down again.
    if (m_available && m_handle) stop();
    return E_NOINTERFACE;
}

void DeskLinkEngine::startEngine(std::uint32_t window)
{
    // A repeated start goes through stop() first, since the code below overwrites the library and
    // the handle.
    if (m_library) stop();
    const auto key = kf::registry::Key::tryOpen(HKEY_LOCAL_MACHINE, kDeskLinkOcrKey);
    const auto path = key ? key->readString("OcrPath") : std::nullopt;
    if (!path || path->empty()) refuse("no OcrPath");
    HMODULE library = LoadLibrary(path->c_str());
    if (!library) refuse(*path + " does not load");
    resolve(library, "OCRIsAvailable", m_isAvailable);
    resolve(library, "OCRInitialize", m_initialize);
    resolve(library, "OCRSetFlags", m_setFlags);
    resolve(library, "OCRGetProductName", m_getProductName);
    resolve(library, "OCRListFormats", m_listFormats);
    resolve(library, "OCRUninitialize", m_uninitialize);
    resolve(library, "OCRPreferences", m_preferences);
    resolve(library, "OCRProcessImages", m_processImages);
    resolve(library, "OCRProcessImagesEx", m_processImagesEx);
    // One of the two processing entries is enough: a library with only OCRProcessImagesEx passes,
    // and hasProcessImages() then answers false. m_library is not set yet, so the local handle is
    // freed here.
    if (!m_isAvailable || !m_initialize || !m_setFlags || !m_getProductName || !m_listFormats || !m_uninitialize ||
        !m_preferences || (!m_processImages && !m_processImagesEx)) {
        FreeLibrary(library);
        refuse(*path + " lacks an entry");
    }
    m_library = library;
    m_available = m_isAvailable() != 0;
    if (!m_available) refuse("the engine is not available");  // the library stays loaded until stop()

    // The settings file lives in the user's application-data folder; without that folder there is none.
    std::filesystem::path settings;
    try {
        settings = kf::core::ensureFolder(kf::core::Folder::UserAppData) / kSettingsFileName;
    } catch (...) {
        refuse("no application-data folder for the settings file");
    }
    m_handle = m_initialize(window, settings.c_str(), kApplicationName);
    if (!m_handle) {
        // With the flag and m_library reset, a later stop() or the destructor finds nothing to do
        // and does not free the library twice.
        m_available = false;
        FreeLibrary(m_library);
        m_library = nullptr;
        refuse("OCRInitialize gave no engine");
    }
    m_setFlags(m_handle, window, kEngineFlags, 0);
}

void DeskLinkEngine::readFormats()
{
    std::int32_t size = 0;
    // The call without a buffer only asks for the size. Sizes from 1 to 1048576 bytes are
    // accepted.
    if (m_listFormats(nullptr, &size) != 0 || size <= 0 || size > 1 << 20) refuse("no format list");
    std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char*>(std::calloc(static_cast<std::size_t>(size), 1)), &std::free);
    if (!buffer) refuse("no memory for the format list");
    if (m_listFormats(buffer.get(), &size) != 0) refuse("no format list");
    // Zero-terminated texts taken in pairs; a text running past the buffer or an unpaired name is a
    // malformed list.
    std::vector<std::string> texts;
    const char* at = buffer.get();
    const char* end = at + size;
    // The 9 bytes "Text\0txt\0" give the texts "Text" and "txt", so one format with the extension
    // "txt". An extra zero at the end would add an empty third text, and the odd count is refused.
    while (at < end) {
        const void* zero = std::memchr(at, '\0', static_cast<std::size_t>(end - at));
        if (!zero) refuse("a malformed format list");
        texts.emplace_back(at, static_cast<const char*>(zero));
        at = static_cast<const char*>(zero) + 1;
    }
    if (texts.empty() || texts.size() % 2 != 0) refuse("a malformed format list");
    // Replaced only once the new list has passed its checks, so a refused list leaves the earlier
    // formats in place.
    m_formats.clear();
    for (std::size_t i = 0; i < texts.size(); i += 2) m_formats.push_back({texts[i], texts[i + 1]});
}

void DeskLinkEngine::stop()
{
    // After keepLoaded() a worker may still be running the library's code, which unloading would
    // take away under it.
    if (!m_library || m_keepLoaded) return;
    // Has to come before FreeLibrary, as the entry lives in the library. The resolved entries keep
    // their old values afterwards, so isUp() tells whether the engine can be called, not a
    // non-null entry.
    if (m_available && m_handle) m_uninitialize(m_handle);
    m_handle = 0;
    m_available = false;
    FreeLibrary(m_library);
    m_library = nullptr;
}

void DeskLinkEngine::preferences(std::uint32_t window) const
{
    if (isUp()) m_preferences(m_handle, window);
}

// Calls the entry unchecked: the engine must be up and hasProcessImages() true.
std::int32_t DeskLinkEngine::processImages(void* context, std::uint32_t window, const char* output, const char* format,
                                           OCR_NEXTPAGE_CALLBACK nextPage, OCR_READROWS_CALLBACK readRows) const
{
    return m_processImages(context, m_handle, window, 0, output, format, nextPage, readRows);
}

// The way to convert when hasProcessImages() is false; startEngine has then made sure that this
// entry exists.
std::int32_t DeskLinkEngine::processImagesEx(void* context, std::uint32_t window, const char* output, const char* format,
                                             OCR_NEXTPAGEEX_CALLBACK nextPage, OCR_PAGEDIB_CALLBACK pageDib) const
{
    return m_processImagesEx(context, m_handle, window, 0, output, format, nextPage, pageDib);
}

} // namespace kf::ocr
