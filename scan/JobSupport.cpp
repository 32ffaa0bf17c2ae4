/*
 * Supplies the checks and look-ups that scan job steps need around a page: free temporary space,
 * paper size, gamma, driver version, test mode and file name tokens. The functions keep no state
 * between calls; what lasts is stored in the registry under the product path of a device name.
 * Several of them turn a failure into an ordinary answer, such as 0, an empty text or a passed
 * check, so that the job can go on. ExpandPageFileTokens builds on FindPaperSize, and
 * DriverVersionAtLeast compares through VersionNewer.
 */
#include "scan/JobSupport.h"

#include "platform/com/TaskMemory.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/StringTable.h"
#include "platform/core/Text.h"
#include "platform/ipc/LaunchRecord.h"
#include "platform/registry/Registry.h"
#include "scan/PageImageOps.h"
#include "settings/ProductKey.h"
#include "shared/DottedVersion.h"
#include "shared/ImagingDevices.h"

#include <cctype>
#include <chrono>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>

namespace kf::scan {
namespace {

namespace fs = std::filesystem;

// One row of the paper table. The string is the id of the name in the JobRunner string table;
// width and height are millimetres when metric is set, otherwise thousandths of an inch.
struct PaperSize {
    unsigned string;
    LONG width, height;
    bool metric;
};

// In the order the lookup walks them; a later match replaces an earlier one. The last is "Custom".
constexpr PaperSize kPaperSizes[] = {
    {3078, 324, 458, true},     {3079, 229, 324, true},     {3080, 250, 353, true},     {3081, 8500, 14000, false},
    {3082, 8500, 13000, false}, {3083, 215, 275, true},     {3084, 8500, 11000, false}, {3110, 11000, 8500, false},
    {3085, 5500, 8500, false},  {3086, 7250, 10500, false}, {3132, 3500, 2000, false},  {3113, 3375, 2125, false},
    {3114, 4134, 2913, false},  {3088, 5000, 3500, false},  {3089, 6000, 4000, false},  {3090, 7000, 5000, false},
    {3091, 8000, 10000, false}, {3092, 210, 297, true},     {3093, 148, 210, true},     {3094, 176, 250, true},
    {3111, 297, 420, true},     {3112, 297, 210, true},     {3095, 3875, 8875, false},  {3096, 4125, 9500, false},
    {3097, 4500, 10375, false}, {3098, 4750, 11000, false}, {3099, 5000, 11500, false}, {3100, 3875, 7500, false},
    {3101, 3625, 6500, false},  {3102, 110, 220, true},     {3103, 162, 229, true},     {3104, 114, 162, true},
    {3105, 114, 229, true},     {3107, 176, 125, true},     {3108, 110, 230, true},     {3115, 11000, 17000, false},
    {3116, 105, 148, true},     {3117, 74, 105, true},      {3118, 52, 74, true},       {3119, 37, 52, true},
    {3120, 88, 125, true},      {3121, 62, 88, true},       {3122, 44, 62, true},       {3123, 81, 114, true},
    {3124, 57, 81, true},       {3125, 40, 57, true},       {3126, 54, 86, true},       {3127, 2913, 4134, false},
    {3128, 2000, 3500, false},  {3130, 3500, 5000, false},  {3131, 4000, 6000, false},  {3109, 0, 0, false},
};
// FindPaperSize takes index 51 as its fallback, so a row added or removed must keep "Custom" last
// and change both numbers.
static_assert(std::size(kPaperSizes) == 52);

std::string paperName(unsigned id)
{
    return kf::core::StringTable::forModule("JobRunner").text(id).value_or("");
}

void replaceAll(std::string& text, std::string_view token, std::string_view by)
{
    // The search resumes behind the inserted text, so a value that contains the token is not
    // expanded again. The token must not be empty, or the loop would not end.
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + by.size())) text.replace(at, token.size(), by);
}

// The version that a shared library's real name carries after the name it is linked by
// ("libx.so" -> "libx.so.4.0.9.912"); empty when the library is missing or its real name carries none.
std::string libraryVersion(const fs::path& library)
{
    std::error_code error;
    // Resolving the links gives the real file name, and a missing library shows up as an error
    // code instead of an exception.
    const fs::path real = fs::canonical(library, error);
    if (error) return {};
    const std::string name = real.filename().string();
    const std::string prefix = library.filename().string() + ".";
    return name.starts_with(prefix) ? name.substr(prefix.size()) : std::string();
}

} // namespace

FreeSpaceSource systemFreeSpace()
{
    return [](const std::filesystem::path& folder) -> std::optional<std::uint64_t> {
        try {
            return kf::core::freeSpace(folder);
        } catch (...) {
            // An exception becomes "unknown", which CheckTempSpace lets pass.
            return std::nullopt;
        }
    };
}

HRESULT CheckTempSpace(const _KFSCANINFO* record, const FreeSpaceSource& freeSpace)
{
    // The factors are widened to 64 bits before they are multiplied: 3300 lines of 7650 bytes need
    // 126,225,000 bytes. Without a record, or with a size that is not positive, nothing is needed
    // and only a full disk fails.
    const std::uint64_t needed =
        record && record->Lines > 0 && record->WidthBytes > 0
            ? static_cast<std::uint64_t>(record->Lines) * static_cast<std::uint64_t>(record->WidthBytes) * 5
            : 0;
    const auto available = freeSpace(kf::core::folderPath(kf::core::Folder::Temp));
    // Zero free bytes are tested separately because 0 < 0 would let a full disk pass when no need
    // is known.
    if (available && (*available == 0 || *available < needed)) return E_OUTOFMEMORY;
    return S_OK;
}

void FindPaperSize(const PaperLimits& limits, std::string& name, bool& metric)
{
    // Index 51 is "Custom", which stays selected when no row matches.
    const PaperSize* selected = &kPaperSizes[51];
    const std::string idCard1 = paperName(3113), idCard2 = paperName(3114);
    for (const auto& paper : kPaperSizes) {
        // Limits are in thousandths of an inch, so metric rows are converted for these tests: 210
        // mm gives 8267 and 297 mm gives 11692, both rounded down.
        const LONG width = paper.metric ? static_cast<LONG>(paper.width * 10000LL / 254) : paper.width;
        const LONG height = paper.metric ? static_cast<LONG>(paper.height * 10000LL / 254) : paper.height;
        if (width > limits.maximumWidth || height > limits.maximumHeight) continue;
        // "Custom" has no dimensions, so the minimum check must not drop it.
        const bool unsized = !paper.metric && (paper.width == 0 || paper.height == 0);
        if (limits.checkMinimum && !unsized && (width < limits.minimumWidth || height < limits.minimumHeight)) continue;
        if (!limits.idCards) {
            // Identity cards are left out by their displayed name, not by id, so another row with
            // the same text is skipped as well.
            const std::string text = paperName(paper.string);
            if (text == idCard1 || text == idCard2) continue;
        }
        bool matches;
        if (paper.metric) {
            // The page is converted to whole millimetres and may differ by one, because rounding
            // down twice loses up to that much: 210 mm becomes 8267, which comes back as 209 and
            // still matches.
            const LONG pageWidth = static_cast<LONG>(limits.width * 254LL / 10000);
            const LONG pageHeight = static_cast<LONG>(limits.height * 254LL / 10000);
            matches = std::abs(pageWidth - paper.width) < 2 && std::abs(pageHeight - paper.height) < 2;
        } else {
            // Inch sizes must match exactly; a page of 8499 by 11000 does not match the 8500 by
            // 11000 row.
            matches = paper.width == limits.width && paper.height == limits.height;
        }
        // The walk goes on after a match. A page of 2913 by 4134 first matches row 3117 (73 by 105
        // mm against 74 by 105) and then row 3127 exactly, so 3127 is kept if the limits admit it.
        if (matches) selected = &paper;
    }
    name = paperName(selected->string);
    metric = selected->metric;
}

DWORD ReadCurrentGamma(std::string_view hardwareName)
{
    try {
        const auto key = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, kf::settings::productPath(hardwareName), KEY_READ);
        // A missing key, a missing value and an exception all read as 0, so the caller cannot tell
        // them from a stored 0.
        return key ? key->readDword("CurrentGamma").value_or(0) : 0;
    } catch (...) {
        return 0;
    }
}

void WriteCurrentGamma(IKFTDevice* device, KFSCANADDRESSES& addresses, DWORD gamma)
{
    try {
        BSTR name;
        if (device && SUCCEEDED(device->GetDeviceName(&name)) && !name.empty())
            kf::registry::Key::create(HKEY_CURRENT_USER, kf::settings::productPath(name)).writeDword("CurrentGamma", gamma);
    } catch (...) {
        // The exception must end here, or the tone table below would not be freed.
        kf::core::hresultFromCurrentException("storing the scanner's current gamma");
    }
    // The pointer is cleared as it is freed, so a second call passes null, which CoTaskMemFree
    // accepts.
    CoTaskMemFree(std::exchange(addresses.Value, nullptr));
}

std::optional<std::vector<std::uint8_t>> ReadGammaFromRegText(std::string_view text, int gamma)
{
    // Both quotes belong to the search text, so gamma 1 does not find the line of gamma 18. Only a
    // value written as plain "hex:" is found.
    const std::string start = "\"Gamma - " + std::to_string(gamma) + "\"=hex:";
    const auto at = text.find(start);
    if (at == std::string_view::npos) return std::nullopt;
    std::string collected;
    bool continued = false;
    // Collects digits and commas up to the end of the value. A backslash marks a continued line:
    // the line breaks after it are skipped until the next hex digit clears the mark. Spaces and
    // other characters are dropped.
    for (std::size_t i = at + start.size(); i < text.size(); ++i) {
        const char c = text[i];
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            continued = false;
            collected += c;
        } else if (c == ',') {
            collected += c;
        } else if (c == '\\') {
            continued = true;
        } else if ((c == '\r' || c == '\n') && !continued) {
            collected += ',';
            break;
        }
    }
    std::vector<std::uint8_t> bytes;
    // Each byte takes three characters, two digits and a comma: "00,1a,ff" gives 0, 26 and 255.
    // The first group that does not start with two digits ends the table, and the bytes read so
    // far are returned.
    for (std::size_t i = 0; i + 1 < collected.size(); i += 3) {
        if (!std::isxdigit(static_cast<unsigned char>(collected[i])) || !std::isxdigit(static_cast<unsigned char>(collected[i + 1])))
            break;
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(collected.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

bool VersionNewer(std::string_view version, std::string_view than)
{
    const auto dotted = [](std::string_view text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != ',') {
                out += text[i];
                continue;
            }
            out += '.';
            if (i + 1 < text.size() && text[i + 1] == ' ') ++i;
        }
        return out;
    };
    // The comparison is strict, so a version is not newer than itself.
    return kf::shared::compareDottedVersions(dotted(version), dotted(than)) > 0;
}

bool DriverVersionAtLeast(IKFTDevice* device, std::string_view version, const fs::path& programFolder)
{
    BSTR deviceName;
    // Without a device or a name there is no model to hold back, so the check passes.
    if (!device || FAILED(device->GetDeviceName(&deviceName))) return true;
    // Cuts the unit number from the name, as in "Model #2"; a name without " #" is kept whole,
    // because find then returns npos.
    const std::string model = deviceName.substr(0, deviceName.find(" #"));
    if (!kf::core::equalsNoCase(model, kPartnerDriver.model)) return true;
    const fs::path library = programFolder / model / kPartnerDriver.library;
    const std::string found = libraryVersion(library);
    if (found.empty()) {
        kf::core::logWarning("the driver library " + library.string() + " of " + model +
                             " names no version: compressed pages are not taken directly");
        return false;
    }
    return VersionNewer(found, version);
}

std::string GetVidPid(std::string_view model)
{
    try {
        const auto device = kf::shared::findImagingDevice(model, kf::shared::NameMatch::StartsWith);
        return device ? device->vidPid : std::string{};
    } catch (...) {
        return {};
    }
}

TestMode ReadTestMode(std::string_view hardwareName)
{
    TestMode result;
    try {
        const auto key = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, kf::settings::productPath(hardwareName), KEY_READ);
        if (!key) return result;
        // Takes the first four bytes as a little-endian number without looking at the value's
        // registry type; a missing or shorter value counts as 0.
        const auto fourBytes = [&](const char* name) -> DWORD {
            const auto value = key->readValue(name);
            if (!value || value->data.size() < 4) return 0;
            // The top byte is widened before the shift, since a byte of 0x80 or more would
            // otherwise reach the sign bit of an int.
            return value->data[0] | value->data[1] << 8 | value->data[2] << 16 | static_cast<DWORD>(value->data[3]) << 24;
        };
        result.mode = fourBytes("TestMode");
        result.feedCount = fourBytes("FeedCount");
    } catch (...) {
        // Whatever was read before the exception is kept; the rest stays 0.
        kf::core::hresultFromCurrentException("reading the test mode");
    }
    return result;
}

void WriteTestStatus(DWORD testMode, std::string_view friendlyName, std::string_view text)
{
    if (!testMode) return;
    try {
        auto key = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, kf::settings::productPath(friendlyName), KEY_READ | KEY_WRITE);
        // Stored without a terminating zero, as the test bench reads it.
        if (key) key->writeBinary("Status", text.data(), text.size(), REG_SZ);
    } catch (...) {
        kf::core::hresultFromCurrentException("writing the test status");
    }
}

namespace {

// The OCR programs that a job starts as local servers, by the start of their file names in upper case:
// the OCR applications' automation servers and the OCR engine's host.
constexpr std::string_view kOcrPrograms[] = {"OMNIPAGE", "RECOGHOST"};
// How long an OCR program is given to end on SIGTERM before it is killed.
constexpr auto kOcrEndGrace = std::chrono::seconds(2);

// Only the start of the file name counts, whatever its case: "recoghost-2" matches, "my-recoghost"
// does not.
bool isOcrProgram(const kf::ipc::LaunchedServer& server)
{
    const std::string name = kf::core::toUpper(server.executable.filename().string());
    for (const std::string_view program : kOcrPrograms)
        if (name.starts_with(program)) return true;
    return false;
}

} // namespace

bool EndStrayOcrProgram()
{
    try {
        // Both conditions must hold, so an OCR program that this process did not launch is left
        // running.
        const int ended = kf::ipc::endLaunchedServers(
            [](const kf::ipc::LaunchedServer& server) { return kf::ipc::wasLaunchedHere(server) && isOcrProgram(server); }, kOcrEndGrace);
        if (ended > 0)
            kf::core::logWarning("ended " + std::to_string(ended) + " OCR program(s) of this job that kept the page worker waiting");
        return ended > 0;
    } catch (...) {
        kf::core::hresultFromCurrentException("ending the job's OCR programs");
        return false;
    }
}

void ExpandPageFileTokens(const std::filesystem::path& pageFile, const PaperLimits& deviceLimits, std::string& nameTemplate)
{
    // Returns before the file is opened when the template has neither token.
    if (nameTemplate.find("{Size}") == std::string::npos && nameTemplate.find("{Mode}") == std::string::npos) return;
    std::ifstream in(pageFile, std::ios::binary);
    // A BMP file header of 14 bytes and an info header of 40. A file shorter than that leaves the
    // template unchanged.
    std::uint8_t header[54];
    if (!in || !in.read(reinterpret_cast<char*>(header), sizeof header)) return;
    const auto le32 = [&](int at) {
        return static_cast<std::int32_t>(header[at] | header[at + 1] << 8 | header[at + 2] << 16 |
                                         static_cast<std::uint32_t>(header[at + 3]) << 24);
    };
    // Bits per pixel: 8 is gray, 24 is color, and every other depth counts as "Mono".
    const int bits = header[28] | header[29] << 8;
    replaceAll(nameTemplate, "{Mode}", bits == 8 ? "Gray" : bits == 24 ? "Color" : "Mono");
    // The header gives pixels per metre: 11811 * 0.0254 + 0.5 is cut to 300 dpi.
    const auto dpi = static_cast<std::int64_t>(le32(38) * 0.0254 + 0.5);
    // Without a resolution the page has no size: the token stays.
    if (dpi <= 0 || nameTemplate.find("{Size}") == std::string::npos) return;
    // Keeps the caller's limits and replaces only the page size. At 300 dpi, 2550 by 3300 pixels
    // become 8500 by 11000. The product is formed in 64 bits so that a large pixel count does not
    // overflow.
    PaperLimits limits = deviceLimits;
    limits.width = static_cast<LONG>(static_cast<std::int64_t>(le32(18)) * 1000 / dpi);
    limits.height = static_cast<LONG>(static_cast<std::int64_t>(le32(22)) * 1000 / dpi);
    std::string name;
    bool metric = false;
    FindPaperSize(limits, name, metric);
    replaceAll(nameTemplate, "{Size}", MakeSafeName(name));
}

} // namespace kf::scan
