#pragma once
// The tone tables of a job enhanced by the enhancement engine: made by the tone-table component for the
// device to use (MakeToneTables), or asked of a device that makes its own (MakeDeviceToneTables), and
// their text form, which the engine is told per page side. Also the scanner's default calibration
// entry, which the tone-table component reads during the job. Used on the scan thread.
#include "interfaces/IKFTDevice.h"
#include "interfaces/ScanInfo.h"
#include "platform/core/Types.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kf::scan {

class ScanJob;
struct JobSettings;

// Bytes of one tone-table set as the text takes it: four tables of 256 bytes.
constexpr std::size_t kToneTableSetBytes = 1024;
// The most table sets a device may report; any other count is refused.
constexpr LONG kMostDeviceToneTables = 64;

// The text of one set: each table as 256 items "0x%02x ", the four joined by ":" in the order fourth,
// first, second, third.
std::string GammaTableText(std::span<const std::uint8_t, kToneTableSetBytes> set);

// Makes the tables with the tone-table component (for a bitonal record, with the brightness-contrast
// curve instead, never asking the component) in task memory, whose address goes into addresses.Value;
// the caller owns it from then on. Both sides' gamma texts are replaced. False when the component cannot
// be created, memory is short or the table call fails: the texts stay empty and addresses.Value unchanged.
bool MakeToneTables(ScanJob& job, const _KFSCANINFO& record, KFSCANADDRESSES& addresses, bool sixteen,
                    const std::string& scanner);

// The enhancement string's "BDR=" item completed to six fields, its fifth set by the record's Intensity;
// the string unchanged without the item.
std::string AdjustBdrItem(std::string settings, LONG intensity);

// Asks the device for its tables (command 0x230105A) and makes up to four gamma texts of them; rewrites
// the enhancement string's "BDR=" item. A failed command, or a count outside 1 to kMostDeviceToneTables,
// ends the step with a warning and empty texts.
void MakeDeviceToneTables(ScanJob& job, JobSettings& settings, IKFTDevice* device, const _KFSCANINFO& record);

// Resets the scanner's calibration entry to gamma 100 with its default table. A registry failure is
// logged and the job goes on.
void WriteDefaultCalibration(std::string_view hardwareName);

// The tone-table preparation before a scan: the tables (MakeToneTables, 8-bit), then the default
// calibration. Answers the scanner's current gamma as it was before, for the end of acquisition to put
// back. The tables' address is left in addresses.Value.
DWORD PrepareToneTables(ScanJob& job, IKFTDevice* device, const _KFSCANINFO& record, KFSCANADDRESSES& addresses);

} // namespace kf::scan
