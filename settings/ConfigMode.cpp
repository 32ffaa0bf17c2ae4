/*
 * Translates a device's scan mode into a configuration's mode by looking the colour bits up in a
 * table of pairs. When no pair matches, a fallback picks from the modes the device says it
 * supports and logs the choice. The automatic detection flag is taken out first and added back to
 * either result.
 */
#include "settings/ConfigMode.h"

#include "platform/core/Log.h"

#include <string>

namespace kf::settings {
namespace {

struct ModePair {
    _KFSCANMODE scan;
    _KFCNFGMODE config;
};
constexpr ModePair kModes[] = {
    {KFSCANMODE_BITONAL, KFCNFGMODE_BITONAL},
    {KFSCANMODE_GREY, KFCNFGMODE_GREY},
    {KFSCANMODE_COLOR, KFCNFGMODE_COLOR},
    {KFSCANMODE_GREY16, KFCNFGMODE_GREY16},
    {KFSCANMODE_COLOR48, KFCNFGMODE_COLOR48},
};
constexpr _KFSCANMODE kColourModeBits = KFSCANMODE_BITONAL | KFSCANMODE_GREY | KFSCANMODE_COLOR | KFSCANMODE_GREY16 | KFSCANMODE_COLOR48;

_KFCNFGMODE nearestSupported(LONG32 supportedDataTypes)
{
    // A device offering only a deep mode still gets the plain colour or grey mode here, not the
    // deep one.
    if (supportedDataTypes & (KFSCANMODE_COLOR | KFSCANMODE_COLOR48)) return KFCNFGMODE_COLOR;
    if (supportedDataTypes & (KFSCANMODE_GREY | KFSCANMODE_GREY16)) return KFCNFGMODE_GREY;
    if (supportedDataTypes & KFSCANMODE_BITONAL) return KFCNFGMODE_BITONAL;
    return KFCNFGMODE_COLOR;
}

} // namespace

_KFCNFGMODE configModeFromScanMode(_KFSCANMODE scanMode, LONG32 supportedDataTypes)
{
    const _KFCNFGMODE autoScan = (scanMode & KFSCANMODE_AUTOSCAN) ? KFCNFGMODE_AUTOSCAN : 0;
    // The masked bits are compared as a whole, so two colour bits set together match no pair and
    // take the fallback.
    const _KFSCANMODE colour = scanMode & kColourModeBits;
    for (const ModePair& pair : kModes)
        if (colour == pair.scan) return pair.config | autoScan;
    const _KFCNFGMODE nearest = nearestSupported(supportedDataTypes);
    kf::core::logWarning("the device reports scan mode " + std::to_string(scanMode) +
                         ", which no configuration mode matches; the configuration takes mode " + std::to_string(nearest));
    return nearest | autoScan;
}

} // namespace kf::settings
