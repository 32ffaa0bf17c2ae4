#include "settings/CalibrationData.h"

#include "platform/core/Files.h"
#include "platform/core/Format.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/registry/RegFileTransfer.h"
#include "platform/registry/Registry.h"
#include "settings/ProductKey.h"
#include "settings/ProfileTemplate.h"
#include "settings/RegistryText.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace kf::settings {
namespace {

using kf::registry::Key;

constexpr std::string_view kCurrentGamma = "CurrentGamma";
constexpr std::string_view kCalibrationProfiles = "CalibrationProfiles";

std::string gammaValueName(DWORD gamma) { return "Gamma - " + std::to_string(static_cast<LONG>(gamma)); }

void replaceAll(std::string& text, std::string_view what, std::string_view with)
{
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// The table of the scanner key's current gamma, read below parent; false when any piece is missing or the
// stored table is not exactly data.size() bytes of binary data (a shorter one would leave part of data
// unfilled, which the tone tables would read as coefficients).
bool readFromScannerKey(const Key& scanner, HKEY parent, const std::string& scannerPath, std::span<std::uint8_t> data)
{
    const DWORD gamma = scanner.readDword(kCurrentGamma).value_or(0);
    if (gamma == 0) return false;
    const auto profiles = Key::tryOpen(parent, scannerPath + "\\" + std::string(kCalibrationProfiles));
    if (!profiles) return false;
    const auto value = profiles->readValue(gammaValueName(gamma));
    if (!value || value->type != REG_BINARY || value->data.size() != data.size()) return false;
    std::copy(value->data.begin(), value->data.end(), data.begin());
    return true;
}

// The console user's settings: every process runs as the logged-in user, whose key is the only one
// below HKEY_USERS.
bool readFromConsoleUser(std::string_view hardware, std::span<std::uint8_t> data)
{
    const std::string path = kf::core::userSidText() + "\\" + productPath(hardware);
    const auto scanner = Key::tryOpen(HKEY_USERS, path);
    return scanner && readFromScannerKey(*scanner, HKEY_USERS, path, data);
}

// "%GAMMA%" as the template's own format makes it from the middle gamma value; nothing when the token
// is malformed or its format is not one integer conversion.
std::optional<std::string> gammaText(std::string_view token)
{
    int first = 0, middle = 0, last = 0;
    const std::string tokenText(token);
    if (std::sscanf(tokenText.c_str(), "%%GAMMA_VALUES=%d,%d,%d", &first, &middle, &last) != 3) return std::nullopt;
    const auto open = token.find('<');
    const auto close = token.rfind('>');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    const std::string_view format = token.substr(open + 1, close - open - 1);
    std::size_t conversions = 0;
    for (std::size_t i = 0; i < format.size(); ++i)
        if (format[i] == '%') {
            if (i + 1 < format.size() && format[i + 1] == '%') ++i;
            else ++conversions;
        }
    if (conversions != 1) return std::nullopt;
    return kf::core::formatChecked(format, "diuxX", {static_cast<std::int64_t>(middle)});
}

} // namespace

void storeCalibrationData(std::string_view hardware, LONG gamma, std::span<const std::uint8_t> data)
{
    Key scanner = Key::create(HKEY_CURRENT_USER, productPath(hardware));
    scanner.writeDword(kCurrentGamma, static_cast<DWORD>(gamma));
    Key profiles = Key::create(HKEY_CURRENT_USER, productPath(hardware, kCalibrationProfiles));
    profiles.writeBinary(gammaValueName(static_cast<DWORD>(gamma)), data.data(), data.size());
}

std::string expandCalibrationTemplate(std::string text, std::string_view hardware)
{
    constexpr std::string_view kGammaValues = "%GAMMA_VALUES=";
    if (const auto start = text.find(kGammaValues); start != std::string::npos) {
        const auto close = text.find(">%", start);
        if (close != std::string::npos) {
            const std::string token = text.substr(start, close + 2 - start);
            text.erase(start, token.size());
            if (const auto gamma = gammaText(token)) replaceAll(text, "%GAMMA%", *gamma);
            else kf::core::logWarning("the calibration template's gamma token " + token + " is not usable: %GAMMA% stays");
        }
    }
    replaceAll(text, "%ROOT%", "HKEY_CURRENT_USER\\" + productPath(hardware));
    const std::string events = "[HKEY_CURRENT_USER\\" + productPath(hardware, "EventProfiles") + "]";
    if (const auto cut = text.find(events); cut != std::string::npos) text.erase(cut);
    return text;
}

void importCalibrationTemplate(std::string_view text, std::string_view hardware)
{
    const ParsedRegistryText parsed = parseRegistryText(text, {productPath(hardware)});
    for (const auto& warning : parsed.warnings) kf::core::logWarning("calibration template: " + warning);
    kf::registry::importRegFile(parsed.file);
}

HRESULT readCalibrationData(std::string_view hardware, std::span<std::uint8_t> data, bool importAllowed)
{
    try {
        const std::string path = productPath(hardware);
        if (const auto scanner = Key::tryOpen(HKEY_CURRENT_USER, path)) {
            if (readFromScannerKey(*scanner, HKEY_CURRENT_USER, path, data)) return S_OK;
        } else if (readFromConsoleUser(hardware, data)) {
            return S_OK;
        }
        if (!importAllowed) return E_FAIL;
        // The template's name comes from the caller: only a plain file name of the Profiles folder.
        const auto file = kf::core::childPath(kf::core::folderPath(kf::core::Folder::Profiles), std::string(hardware) + ".kf4");
        importCalibrationTemplate(expandCalibrationTemplate(readProfileTemplate(file), hardware), hardware);
        return readCalibrationData(hardware, data, false);
    } catch (...) {
        kf::core::hresultFromCurrentException("reading the calibration data of " + std::string(hardware));
        return E_FAIL;
    }
}

} // namespace kf::settings
