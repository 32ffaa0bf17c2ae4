// A stand-in for the DeskLink 9 OCR engine library, written from what RecogHost92 asks of it: the nine
// entries of OcrEngineApi.h. It recognises through the OCR SDK stand-in (OP16CSDK of the installation
// data folder): each page the host hands over is taken back to an upright 1-bit picture (the host's rows
// come inverted, mirrored and bottom first), written as a private Group 4 TIFF and queued on the SDK's
// recognition workers, and the next page is pulled while they work. The document is written when the
// host has no more pages.
//
// Built three times: complete, without OCRProcessImages (KF_DESKLINKOCR_NO_PROCESS, so the host takes the
// extended path), and without OCRGetProductName (KF_DESKLINKOCR_INCOMPLETE, a library the host refuses).
// Tests make it misbehave through KF_DESKLINKOCR_FAULT: "unavailable", "noinit", "badformats", "fail",
// "hang" (blocks for good inside the first page) or "abort" (ends the process inside the first page).
#include "interfaces/OcrEngineApi.h"
#include "interfaces/RecApi.h"
#include "platform/core/Files.h"
#include "platform/core/Library.h"
#include "platform/core/SpecialFolders.h"
#include "platform/image/Bitmap.h"
#include "platform/image/Tiff.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#define KF_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kSid = 0;
constexpr std::int32_t kEngineFailed = 2;

std::string_view fault()
{
    const char* value = std::getenv("KF_DESKLINKOCR_FAULT");
    return value ? value : "";
}

// The engine's formats, in list order, and the SDK converter each writes with.
struct Format {
    const char* name;
    const char* extension;
    const char* converter;
};
constexpr Format kFormats[] = {
    {"Text", "txt", "Converters.Text.Text"},
    {"RTF Word 2000", "rtf", "Converters.Text.RTF2000"},
    {"Microsoft Excel 97", "xls", "Converters.Text.Excel2000"},
    {"HTML 4.0", "htm", "Converters.Text.Html40"},
};

// The SDK entries this engine uses, resolved once from the installation's OP16CSDK folder.
struct Sdk {
    decltype(&RecInitPlus) initPlus = nullptr;
    decltype(&RecCreateDoc) createDoc = nullptr;
    decltype(&RecInsertPage) insertPage = nullptr;
    decltype(&RecConvert2Doc) convert2Doc = nullptr;
    decltype(&RecCloseDoc) closeDoc = nullptr;
    decltype(&RecSetOutputFormat) setOutputFormat = nullptr;
    decltype(&kRecOpenImgFile) openImgFile = nullptr;
    decltype(&kRecLoadImg) loadImg = nullptr;
    decltype(&kRecFreeImg) freeImg = nullptr;
    decltype(&kRecCloseImgFile) closeImgFile = nullptr;
    decltype(&kRecPreprocessImg) preprocessImg = nullptr;
    decltype(&kRecRecognize) recognize = nullptr;
    decltype(&kRecSettingLoad) settingLoad = nullptr;
    bool isComplete = false;
};

template <typename F>
bool resolve(HMODULE library, const char* name, F& entry)
{
    entry = reinterpret_cast<F>(GetProcAddress(library, name));
    return entry != nullptr;
}

const Sdk& sdk()
{
    static const Sdk loaded = [] {
        Sdk s;
        const fs::path folder = kf::core::folderPath(kf::core::Folder::InstallData) / "OP16CSDK";
        HMODULE kernel = LoadLibrary((folder / "KernelAPI.so").c_str());
        HMODULE recApi = LoadLibrary((folder / "RecAPIPlus.so").c_str());
        if (!kernel || !recApi) return s;
        s.isComplete = resolve(recApi, "RecInitPlus", s.initPlus) && resolve(recApi, "RecCreateDoc", s.createDoc) &&
                       resolve(recApi, "RecInsertPage", s.insertPage) && resolve(recApi, "RecConvert2Doc", s.convert2Doc) &&
                       resolve(recApi, "RecCloseDoc", s.closeDoc) && resolve(recApi, "RecSetOutputFormat", s.setOutputFormat) &&
                       resolve(kernel, "kRecOpenImgFile", s.openImgFile) && resolve(kernel, "kRecLoadImg", s.loadImg) &&
                       resolve(kernel, "kRecFreeImg", s.freeImg) && resolve(kernel, "kRecCloseImgFile", s.closeImgFile) &&
                       resolve(kernel, "kRecPreprocessImg", s.preprocessImg) && resolve(kernel, "kRecRecognize", s.recognize) &&
                       resolve(kernel, "kRecSettingLoad", s.settingLoad);
        return s;
    }();
    return loaded;
}

const Format* findFormat(const char* name)
{
    if (!name) return nullptr;
    for (const auto& format : kFormats)
        if (std::strcmp(format.name, name) == 0) return &format;
    return nullptr;
}

// A page as the host describes it with the next-page callback.
struct PageSize {
    std::int32_t xDpi = 0, yDpi = 0, width = 0, height = 0;
};

#ifndef KF_DESKLINKOCR_NO_PROCESS
// Each byte with its bit order reversed, by table: a page passes a million bytes through it.
constexpr auto kReversedBits = [] {
    std::array<std::uint8_t, 256> table{};
    for (int value = 0; value < 256; ++value) {
        int b = value, out = 0;
        for (int i = 0; i < 8; ++i, b >>= 1) out = out << 1 | (b & 1);
        table[static_cast<std::size_t>(value)] = static_cast<std::uint8_t>(out);
    }
    return table;
}();

std::uint8_t reversedBits(std::uint8_t b) { return kReversedBits[b]; }

// Upright 1-bit picture (1 = black) from the host's rows: each row mirrored back (its filler bytes
// included, so the filler returns to the row's end) and the bottom row first.
kf::image::Bitmap pictureFromRows(const std::vector<std::uint8_t>& rows, const PageSize& size)
{
    kf::image::Bitmap bitmap(size.width, size.height, 1);
    bitmap.setPalette({{0xFF, 0xFF, 0xFF, 0}, {0, 0, 0, 0}});
    bitmap.setResolution(size.xDpi, size.yDpi);
    const std::size_t stride = bitmap.stride();
    for (std::int32_t r = 0; r < size.height; ++r) {
        const std::uint8_t* source = rows.data() + static_cast<std::size_t>(r) * stride;
        std::uint8_t* target = bitmap.row(size.height - 1 - r);
        for (std::size_t k = 0; k < stride; ++k) {
            target[k] = reversedBits(source[stride - 1 - k]);
        }
    }
    return bitmap;
}

#endif

// Upright 1-bit picture from a packed DIB: 1-bit only, as the host hands over (its colour table decides
// which index is dark).
bool pictureFromDib(const std::uint8_t* dib, const PageSize& size, kf::image::Bitmap& bitmap)
{
    std::int32_t headerSize, width, height;
    std::uint16_t bits;
    std::memcpy(&headerSize, dib, 4);
    std::memcpy(&width, dib + 4, 4);
    std::memcpy(&height, dib + 8, 4);
    std::memcpy(&bits, dib + 14, 2);
    if (headerSize != 40 || bits != 1 || width != size.width || height != size.height || width <= 0 || height <= 0) return false;
    const std::uint8_t* table = dib + 40;
    const bool zeroIsDark = table[0] + table[1] + table[2] < table[4] + table[5] + table[6];
    bitmap = kf::image::Bitmap(width, height, 1);
    bitmap.setPalette({{0xFF, 0xFF, 0xFF, 0}, {0, 0, 0, 0}});
    bitmap.setResolution(size.xDpi, size.yDpi);
    const std::size_t stride = bitmap.stride();
    const std::uint8_t* pixels = table + 8;
    for (std::int32_t r = 0; r < height; ++r) {
        const std::uint8_t* source = pixels + static_cast<std::size_t>(r) * stride;
        std::uint8_t* target = bitmap.row(height - 1 - r);
        for (std::size_t k = 0; k < stride; ++k) target[k] = zeroIsDark ? static_cast<std::uint8_t>(~source[k]) : source[k];
    }
    return true;
}

// Writes a 1-bit picture as a single-page Group 4 TIFF. The file is private to one page and removed once
// the SDK has loaded it, so it is written plainly, without the flush of a document's atomic write.
void writeGroup4Tiff(const fs::path& file, const kf::image::Bitmap& picture)
{
    const std::vector<std::uint8_t> data = kf::image::encodeGroup4(picture);
    std::string bytes;
    auto put16 = [&](std::uint32_t v) { bytes.push_back(static_cast<char>(v & 0xFF)), bytes.push_back(static_cast<char>(v >> 8 & 0xFF)); };
    auto put32 = [&](std::uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
    constexpr std::uint32_t kEntries = 12;
    constexpr std::uint32_t kIfd = 8;
    constexpr std::uint32_t kRationals = kIfd + 2 + kEntries * 12 + 4;
    constexpr std::uint32_t kData = kRationals + 16;
    constexpr std::uint16_t kShort = 3, kLong = 4, kRational = 5;
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
        put16(tag), put16(type), put32(1);
        if (type == kShort) put16(value), put16(0);
        else put32(value);
    };
    bytes += "II";
    put16(42), put32(kIfd);
    put16(kEntries);
    entry(256, kLong, static_cast<std::uint32_t>(picture.width()));
    entry(257, kLong, static_cast<std::uint32_t>(picture.height()));
    entry(258, kShort, 1);    // bits per sample
    entry(259, kShort, 4);    // CCITT T.6
    entry(262, kShort, 0);    // white is zero
    entry(273, kLong, kData);
    entry(277, kShort, 1);    // samples per pixel
    entry(278, kLong, static_cast<std::uint32_t>(picture.height()));
    entry(279, kLong, static_cast<std::uint32_t>(data.size()));
    entry(282, kRational, kRationals);
    entry(283, kRational, kRationals + 8);
    entry(296, kShort, 2);    // inches
    put32(0);
    put32(static_cast<std::uint32_t>(picture.dpiX() + 0.5)), put32(1);
    put32(static_cast<std::uint32_t>(picture.dpiY() + 0.5)), put32(1);
    bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// One document being made: pages queued on the SDK's workers as they come.
class Document {
public:
    explicit Document(const fs::path& output) : m_output(output) {}
    ~Document()
    {
        if (m_doc) sdk().closeDoc(kSid, m_doc);
        std::error_code ec;
        if (!m_workFolder.empty()) fs::remove_all(m_workFolder, ec);
    }

    RECERR open(const Format& format)
    {
        RECERR rc = sdk().initPlus(nullptr, nullptr);
        if (rc != REC_OK && rc != REC_ALREADY_STARTED) return rc;
        if ((rc = sdk().setOutputFormat(kSid, format.converter)) != REC_OK) return rc;
        try {
            m_workFolder = kf::core::createUniqueFolder("desklinkocr-");
        } catch (...) {
            return REC_ERR_FILE;
        }
        return sdk().createDoc(kSid, (m_workFolder / "document.opd").c_str(), &m_doc, 0);
    }

    // Hands one page to a recognition worker; returns while it is recognised.
    RECERR addPage(const kf::image::Bitmap& picture)
    {
        const fs::path file = m_workFolder / ("page" + std::to_string(m_pages++) + ".tif");
        try {
            writeGroup4Tiff(file, picture);
        } catch (...) {
            return REC_ERR_FILE;
        }
        HIMGFILE image = nullptr;
        RECERR rc = sdk().openImgFile(file.c_str(), &image, 0, 0);
        if (rc != REC_OK) return rc;
        HPAGE page = nullptr;
        rc = sdk().loadImg(kSid, image, &page, 0);
        sdk().closeImgFile(image);
        std::error_code ec;
        fs::remove(file, ec);
        if (rc != REC_OK) return rc;
        if ((rc = sdk().preprocessImg(kSid, page)) == REC_OK && (rc = sdk().recognize(kSid, page, nullptr)) == REC_OK)
            rc = sdk().insertPage(kSid, m_doc, page, -1);
        if (rc != REC_OK) sdk().freeImg(page);
        return rc;
    }

    RECERR write() { return sdk().convert2Doc(kSid, m_doc, m_output.c_str()); }

private:
    fs::path m_output;
    fs::path m_workFolder;
    HDOC m_doc = nullptr;
    int m_pages = 0;
};

// The misbehaviours a test asks for inside the first page.
void misbehaveInPage()
{
    if (fault() == "hang")
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    if (fault() == "abort") std::abort();
}

template <typename PullPage>
int32_t processImages(OCRENGINE engine, const char* outputFile, const char* formatName, PullPage pullPage)
{
    if (!engine || !outputFile || !sdk().isComplete) return kEngineFailed;
    const Format* format = findFormat(formatName);
    if (!format) return kEngineFailed;
    Document document{fs::path(outputFile)};
    if (document.open(*format) != REC_OK) return kEngineFailed;
    for (bool first = true;; first = false) {
        kf::image::Bitmap picture;
        const int pulled = pullPage(picture);
        if (pulled == 0) break;
        if (pulled < 0) return kEngineFailed;
        if (first) misbehaveInPage();
        if (document.addPage(picture) != REC_OK) return kEngineFailed;
    }
    if (fault() == "fail") return kEngineFailed;
    return document.write() == REC_OK ? 0 : kEngineFailed;
}

} // namespace

KF_EXPORT int32_t OCRIsAvailable(void) { return fault() == "unavailable" ? 0 : (sdk().isComplete ? 1 : 0); }

KF_EXPORT OCRENGINE OCRInitialize(uint32_t, const char* settingsFile, const char* applicationName)
{
    if (fault() == "noinit" || !settingsFile || !applicationName || !sdk().isComplete) return 0;
    // The engine's settings (its recognition workers among them) come from the host's settings file
    // when there is one.
    std::error_code ec;
    if (fs::is_regular_file(settingsFile, ec)) sdk().settingLoad(kSid, settingsFile);
    static int engines = 0;
    return ++engines;
}

KF_EXPORT int32_t OCRSetFlags(OCRENGINE, uint32_t, int32_t, int32_t) { return 0; }

#ifndef KF_DESKLINKOCR_INCOMPLETE
KF_EXPORT const char* OCRGetProductName(void) { return "DeskLink OCR stand-in"; }
#endif

KF_EXPORT int32_t OCRListFormats(char* buffer, int32_t* size)
{
    if (!size) return 1;
    std::string list;
    for (const auto& format : kFormats) {
        list.append(format.name).push_back('\0');
        list.append(format.extension).push_back('\0');
    }
    if (fault() == "badformats") list = std::string("Text\0txt\0RTF Word 2000", 22);  // an odd count, unterminated
    if (!buffer) {
        *size = static_cast<int32_t>(list.size());
        return 0;
    }
    if (*size < static_cast<int32_t>(list.size())) return 1;
    std::memcpy(buffer, list.data(), list.size());
    return 0;
}

KF_EXPORT int32_t OCRPreferences(OCRENGINE, uint32_t) { return 0; }
KF_EXPORT int32_t OCRUninitialize(OCRENGINE) { return 0; }

#ifndef KF_DESKLINKOCR_NO_PROCESS
KF_EXPORT int32_t OCRProcessImages(void* context, OCRENGINE engine, uint32_t, int32_t, const char* outputFile,
                                   const char* formatName, OCR_NEXTPAGE_CALLBACK nextPage, OCR_READROWS_CALLBACK readRows)
{
    if (!nextPage || !readRows) return kEngineFailed;
    return processImages(engine, outputFile, formatName, [&](kf::image::Bitmap& picture) {
        PageSize size;
        if (!nextPage(context, &size.xDpi, &size.yDpi, &size.width, &size.height)) return 0;
        if (size.width <= 0 || size.height <= 0) return -1;
        const std::size_t stride = kf::image::Bitmap::strideFor(size.width, 1);
        std::vector<std::uint8_t> rows(stride * static_cast<std::size_t>(size.height));
        // The rows come in bands, as a scanner engine reads them.
        constexpr std::int32_t kBand = 64;
        for (std::int32_t done = 0; done < size.height;) {
            const std::int32_t n = std::min(kBand, size.height - done);
            std::int32_t bytes = static_cast<std::int32_t>(stride) * n;
            if (readRows(context, 0, n, rows.data() + stride * static_cast<std::size_t>(done), &bytes) != 0) return -1;
            done += n;
        }
        picture = pictureFromRows(rows, size);
        return 1;
    });
}
#endif

KF_EXPORT int32_t OCRProcessImagesEx(void* context, OCRENGINE engine, uint32_t, int32_t, const char* outputFile,
                                     const char* formatName, OCR_NEXTPAGEEX_CALLBACK nextPage, OCR_PAGEDIB_CALLBACK pageDib)
{
    if (!nextPage || !pageDib) return kEngineFailed;
    return processImages(engine, outputFile, formatName, [&](kf::image::Bitmap& picture) {
        PageSize size;
        std::int32_t extra1 = -1, extra3 = -1;
        std::uint8_t extra2 = 0xFF;
        if (!nextPage(context, &size.xDpi, &size.yDpi, &size.width, &size.height, &extra1, &extra2, &extra3)) return 0;
        void* memory = nullptr;
        if (pageDib(context, 0, 0, 0, &memory) != 0 || !memory) return -1;
        const bool ok = pictureFromDib(static_cast<const std::uint8_t*>(memory), size, picture);
        std::free(memory);
        return ok ? 1 : -1;
    });
}
