/*
 * Gives a scan job its tone tables and the text form in which the enhancement engine is told of
 * them. PrepareToneTables is the route for tables made on this side: MakeToneTables builds them,
 * from a bitonal curve or through the component, and the user's calibration entry is then reset.
 * MakeDeviceToneTables is the route for a device with tables of its own, which is asked twice,
 * first for the count and then for the bytes. Both routes empty the job's texts before they work
 * and fill them through GammaTableText, so a scan without tables shows as empty texts.
 */
#include "scan/ToneTables.h"

#include "interfaces/ITVKColorQa.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/com/TaskMemory.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/registry/Registry.h"
#include "scan/JobSettings.h"
#include "scan/JobSupport.h"
#include "scan/PageImageOps.h"
#include "scan/ScanJob.h"
#include "settings/ProductKey.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kf::scan {
namespace {

// Room for the 16-bit case: the four bitonal tables lie 0x20000 bytes apart (65536 values of two
// bytes) and so take the first 0x80000 bytes.
constexpr std::size_t kBuffer16Bytes = 0x100000;
constexpr int kDefaultGamma = 100;

// The default calibration table of gamma 100 as registry text: twenty little-endian doubles.
constexpr std::string_view kDefaultCalibrationText =
    "\"Gamma - 100\"=hex:21,88,84,46,92,2c,e9,bf,b9,01,ed,aa,8b,2d,a0,3f,46,52,31,37,\\\n"
    "  d0,22,80,3f,9d,e4,62,5d,31,10,0d,bf,9f,d9,01,15,bb,41,88,3e,5b,13,1f,1a,4a,\\\n"
    "  25,ee,3f,45,7b,80,a2,6b,15,ce,bf,f8,d3,63,74,b9,d3,87,3f,71,76,fe,76,33,a9,\\\n"
    "  13,bf,40,4a,7c,c8,e4,19,8d,3e,97,f5,39,29,c2,83,d9,3f,65,7c,b4,96,90,42,c5,\\\n"
    "  bf,cd,1c,4c,ff,1b,f4,83,3f,5a,9c,9c,55,59,b7,0f,bf,84,d5,98,e1,3c,ec,88,3e,\\\n"
    "  7c,d2,25,ca,60,c6,b3,3f,93,a4,73,b8,53,aa,c3,bf,36,da,51,73,b8,56,87,3f,d2,\\\n"
    "  6b,55,05,87,4a,14,bf,83,aa,b4,ec,58,5a,8e,3e\n";

std::string tableText(std::span<const std::uint8_t> table)
{
    std::string text;
    // Each value takes exactly five characters, so 7 becomes "0x07 " and a table of 256 values
    // makes 1280 characters, with a space at its end.
    text.reserve(table.size() * 5);
    char item[8];
    for (const std::uint8_t value : table) {
        std::snprintf(item, sizeof item, "0x%02x ", value);
        text += item;
    }
    return text;
}

// The brightness-contrast curve of a bitonal scan, made here: the device thresholds the result.
void bitonalTables(bool sixteen, LONG intensity, void* buffer)
{
    std::vector<std::uint16_t> table;
    // One curve serves all four tables of the set. Of the record only the intensity shapes it,
    // because the next argument is a constant 50.
    BuildBrightnessContrastTable(sixteen, table, intensity, 50, false);
    for (int t = 0; t < 4; ++t) {
        if (sixteen) {
            std::memcpy(static_cast<std::uint8_t*>(buffer) + t * 0x20000, table.data(), table.size() * 2);
        } else {
            // In the 8-bit form each entry is narrowed to one byte and the tables lie back to back
            // at 0, 256, 512 and 768, the layout GammaTableText reads.
            auto* bytes = static_cast<std::uint8_t*>(buffer) + t * 256;
            for (std::size_t i = 0; i < 256; ++i) bytes[i] = static_cast<std::uint8_t>(table[i]);
        }
    }
}

HRESULT componentTables(ITVKColorQa* colorQa, bool sixteen, const std::string& scanner, const _KFSCANINFO& record, void* buffer)
{
    // The component gets a pointer it may write through, so it works on a copy and the caller's
    // record stays as it was.
    _KFSCANINFO copy = record;
    try {
        return sixteen ? colorQa->Get16BitGammaTable(scanner, &copy, kToneTables16Bytes, static_cast<std::int16_t*>(buffer))
                       : colorQa->Get8BitGammaTable(scanner, &copy, kToneTables8Bytes, static_cast<std::uint8_t*>(buffer));
    } catch (...) {
        // Whatever was thrown leaves here as E_FAIL, so MakeToneTables has only result codes to
        // handle.
        kf::core::hresultFromCurrentException("the tone-table component");
        return E_FAIL;
    }
}

// The number after "DefaultGBC=" up to the next ":", in tenths; 0.6 without a positive one.
double defaultGamma(const std::string& settings)
{
    constexpr std::string_view key = "DefaultGBC=";
    const auto at = settings.find(key);
    if (at == std::string::npos) return 0.6;
    const auto end = settings.find(':', at + key.size());
    // "DefaultGBC=22:5" yields "22" and so 2.2. Without a colon the rest of the string is taken,
    // and strtol stops at the first character that is no digit. Zero, a negative number or no
    // number at all gives 0.6.
    const long tenths = std::strtol(settings.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size()).c_str(), nullptr, 10);
    return tenths > 0 ? tenths / 10.0 : 0.6;
}

} // namespace

std::string GammaTableText(std::span<const std::uint8_t, kToneTableSetBytes> set)
{
    // The index counts the tables as they lie in memory: index 3 starts at byte 768 and comes
    // first in the text.
    const auto table = [&](int index) { return tableText(set.subspan(static_cast<std::size_t>(index) * 256, 256)); };
    return table(3) + ":" + table(0) + ":" + table(1) + ":" + table(2);
}

bool MakeToneTables(ScanJob& job, const _KFSCANINFO& record, KFSCANADDRESSES& addresses, bool sixteen, const std::string& scanner)
{
    job.gammaTexts[0].clear();
    job.gammaTexts[1].clear();
    ComPtr<ITVKColorQa> colorQa;
    // The component is created before the data type is looked at, so a bitonal scan also needs it
    // to be present, although its curve is made here.
    if (const HRESULT hr = CoCreateInstance(CLSID_ColorQa, nullptr, CLSCTX_ALL, ITVKColorQa::iid, colorQa.putVoid()); FAILED(hr) || !colorQa) {
        kf::core::logWarning("the tone-table component cannot be created (" + kf::core::nameForHResult(hr) + "): the scan has no tone tables");
        return false;
    }
    kf::com::TaskMemPtr<std::uint8_t> buffer(static_cast<std::uint8_t*>(CoTaskMemAlloc(sixteen ? kBuffer16Bytes : kToneTableSetBytes)));
    if (!buffer) return false;
    if (record.DataType == KFSCANMODE_BITONAL) {
        bitonalTables(sixteen, record.Intensity, buffer.get());
    } else if (const HRESULT hr = componentTables(colorQa.get(), sixteen, scanner, record, buffer.get()); FAILED(hr)) {
        kf::core::logWarning("the tone-table component made no tables for " + scanner + " (" + kf::core::nameForHResult(hr) + ")");
        return false;
    }
    const std::string text = GammaTableText(std::span<const std::uint8_t, kToneTableSetBytes>(buffer.get(), kToneTableSetBytes));
    job.gammaTexts[0] = job.gammaTexts[1] = text;
    // Until this line the smart pointer owns the block; from here on the caller does, and frees it
    // as task memory.
    addresses.Value = buffer.release();
    return true;
}

std::string AdjustBdrItem(std::string settings, LONG intensity)
{
    constexpr std::string_view key = "BDR=";
    const auto at = settings.find(key);
    if (at == std::string::npos) return settings;
    const auto start = at + key.size();
    // Without a ";" find answers npos, and the smaller value is then the end of the string, so the
    // last item needs no separator.
    const auto end = std::min(settings.find(';', start), settings.size());
    std::string item = settings.substr(start, end - start);
    // One colon means at least two fields, so the two empty entries at the front of the defaults
    // are never used.
    if (item.find(':') == std::string::npos) return settings;
    static constexpr std::string_view kDefaults[] = {"", "", "128", "10", "128", "128"};
    std::vector<std::string> fields;
    for (std::size_t from = 0;;) {
        const auto colon = item.find(':', from);
        fields.push_back(item.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    // Missing fields come from the same position in the defaults: "1:2" becomes
    // "1:2:128:10:128:128". Fields after the sixth are kept.
    for (std::size_t i = fields.size(); i < 6; ++i) fields.emplace_back(kDefaults[i]);
    // Integer arithmetic drops the fraction: intensity 50 gives 127 and 75 gives 191.
    const long c = static_cast<long>(intensity) * 255 / 100;
    long v = std::strtol(fields[4].c_str(), nullptr, 10);
    // A field of 128 simply takes the mapped intensity. With c = 191, a field of 100 becomes 100 +
    // 155 * 63 / 128 = 176. The step must run once per string: at intensity 75 a first pass turns
    // 128 into 191, and a second would turn that into 222.
    if (v == 128) v = c;
    else if (c > 128) v = v + (255 - v) * (c - 128) / 128;
    else if (c < 128) v = v - (128 - c) * (128 - v) / 128;
    fields[4] = std::to_string(v);
    std::string rebuilt;
    for (std::size_t i = 0; i < fields.size(); ++i) rebuilt += (i ? ":" : "") + fields[i];
    settings.replace(start, end - start, rebuilt);
    return settings;
}

void MakeDeviceToneTables(ScanJob& job, JobSettings& settings, IKFTDevice* device, const _KFSCANINFO& record)
{
    for (auto& text : job.gammaTexts) text.clear();
    const double gamma = defaultGamma(settings.enhancement);
    // Done before the device is asked, so the string keeps the adjusted item even when the device
    // gives no tables.
    settings.enhancement = AdjustBdrItem(settings.enhancement, record.Intensity);

    _KFSCANINFO copy = record;
    copy.Value = 0;
    copy.AutoBack = 0;
    KFSCANADDRESSES addresses;
    LONG status = 0;
    // The call can succeed while the device reports trouble through status, so both are tested.
    if (FAILED(device->QueryValue(kf::device::DeviceToneTables, &copy, &addresses, &status)) || status != 0) {
        kf::core::logWarning("the device gave no tone tables: the pages go to the engine without them");
        return;
    }
    // The count comes from the device: it sizes the buffer the device then fills.
    const LONG count = copy.Value;
    if (count < 1 || count > kMostDeviceToneTables) {
        kf::core::logWarning("the device reports " + std::to_string(count) + " tone tables: refused, the pages go to the engine without them");
        return;
    }
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(count) * kToneTableSetBytes);
    // A fresh copy puts the record's own Value back in place of the count from the first query.
    // The buffer's address goes in through addresses, and the buffer lives only until this
    // function returns.
    copy = record;
    copy.AutoBack = 0;
    addresses.Value = buffer.data();
    if (FAILED(device->QueryValue(kf::device::DeviceToneTables, &copy, &addresses, &status)) || status != 0) {
        kf::core::logWarning("the device did not fill its tone tables: the pages go to the engine without them");
        return;
    }
    const bool pointCurve = settings.config.DataType == KFCNFGMODE_BITONAL || IsAutoColorDetect(settings.enhancement);
    // The device fills all its sets, but at most four become texts; with two sets the other texts
    // stay empty.
    for (LONG set = 0; set < std::min<LONG>(count, 4); ++set) {
        std::uint8_t* bytes = buffer.data() + set * kToneTableSetBytes;
        // Bytes 768 to 1023 are the set's fourth table. For these scans the device's version gives
        // way to a curve computed from the record's intensity and contrast and the gamma of the
        // enhancement string.
        if (pointCurve)
            for (int i = 0; i < 256; ++i) bytes[768 + i] = ToneCurveValue(i, record.Intensity, record.Contrast, gamma);
        job.gammaTexts[static_cast<std::size_t>(set)] =
            GammaTableText(std::span<const std::uint8_t, kToneTableSetBytes>(bytes, kToneTableSetBytes));
    }
}

void WriteDefaultCalibration(std::string_view hardwareName)
{
    try {
        using kf::registry::Key;
        Key scanner = Key::create(HKEY_CURRENT_USER, kf::settings::productPath(hardwareName));
        scanner.writeDword("CurrentGamma", kDefaultGamma);
        Key profiles = Key::create(HKEY_CURRENT_USER, kf::settings::productPath(hardwareName, "CalibrationProfiles"));
        const auto bytes = ReadGammaFromRegText(kDefaultCalibrationText, kDefaultGamma);
        // Thrown into the catch below, so an unreadable text is logged just like a registry
        // failure.
        if (!bytes) throw kf::core::HResultError(E_UNEXPECTED, "the default calibration text");
        profiles.writeBinary("Gamma - 100", bytes->data(), bytes->size());
    } catch (...) {
        kf::core::logWarning("the default calibration of " + std::string(hardwareName) + " is not written: " +
                             kf::core::nameForHResult(kf::core::hresultFromCurrentException("WriteDefaultCalibration")));
    }
}

DWORD PrepareToneTables(ScanJob& job, IKFTDevice* device, const _KFSCANINFO& record, KFSCANADDRESSES& addresses)
{
    BSTR name;
    kf::core::throwIfFailed(device->GetDeviceName(&name), "reading the device's hardware name");
    job.gammaTexts[0].clear();
    job.gammaTexts[1].clear();
    // The answer is not needed: without tables the texts are empty, addresses.Value keeps what it
    // held and the scan goes on.
    MakeToneTables(job, record, addresses, false, name);
    // Must come before WriteDefaultCalibration, which sets CurrentGamma to 100; read afterwards,
    // the earlier value could no longer be put back.
    const DWORD gamma = ReadCurrentGamma(name);
    WriteDefaultCalibration(name);
    return gamma;
}

} // namespace kf::scan
