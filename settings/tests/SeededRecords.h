/*
 * Builds configuration and event records from a seed and recognises them again after loading. A
 * writer stores what seededConfig or seededEvent returns, and a reader passes the loaded record to
 * wholeSeed. That takes the seed from the name, builds the same record anew and compares the
 * bytes. A record named "seed 3" that holds "link 4" therefore yields nothing.
 */
#pragma once
// Records whose every stored field is derived from one number, so that a reader can tell a whole record
// from one mixed from two writes.
#include "interfaces/KeyfoldRecords.h"
#include "platform/core/Text.h"

#include <cstring>
#include <optional>
#include <string>

namespace kf::settings::testing {

inline _KFCONFIG seededConfig(const std::string& keyname, LONG seed)
{
    // Fields not set below stay zero, and the later byte comparison covers them too.
    _KFCONFIG c{};
    kf::core::copyToField(c.keyname, keyname);
    kf::core::copyToField(c.name, "seed " + std::to_string(seed));
    kf::core::copyToField(c.LinkConfig, "link " + std::to_string(seed));
    kf::core::copyToField(c.UIConfig, "ui " + std::to_string(seed));
    kf::core::copyToField(c.VRSConfig, "vrs " + std::to_string(seed));
    c.flags = c.DataType = static_cast<DWORD>(seed);
    // A LONG field left out of this list would be zero for every seed, so a mix of two writes
    // could not show in it.
    for (LONG* field : {&c.PixelBits, &c.Intensity, &c.Contrast, &c.Xresolution, &c.Yresolution, &c.PageWidth,
                        &c.PageHeight, &c.ScanHardware, &c.Duplex, &c.ColorDropOut, &c.Negative, &c.Mirror, &c.Crop,
                        &c.Deskew, &c.Moire, &c.Autorotate90, &c.UseToneMap, &c.ShowProgress, &c.HasLinkConfig,
                        &c.HasUIConfig, &c.ToneMap.Saturation, &c.ToneMap.Sharpen, &c.ToneMap.Hue,
                        &c.ToneMap.RedGamma, &c.ToneMap.GreenGamma, &c.ToneMap.BlueGamma, &c.ToneMap.GreyGamma})
        *field = seed;
    return c;
}

inline _KFEVENT seededEvent(const std::string& keyname, LONG seed)
{
    _KFEVENT e{};
    kf::core::copyToField(e.keyname, keyname);
    kf::core::copyToField(e.name, "seed " + std::to_string(seed));
    kf::core::copyToField(e.config, "cfg " + std::to_string(seed));
    kf::core::copyToField(e.Link, "link " + std::to_string(seed));
    // A negative seed wraps here, but it wraps the same way when the record is rebuilt.
    e.flags = e.transfer = e.JPGQuality = e.PDFQuality = static_cast<DWORD>(seed);
    return e;
}

// The seed of a loaded record when it is whole; nothing when it is mixed or damaged.
inline std::optional<LONG> seedOf(const std::string& name)
{
    if (!name.starts_with("seed ")) return std::nullopt;
    // The prefix is five characters long, so "seed 42" leaves "42".
    const auto seed = kf::core::parseInteger(name.substr(5));
    return seed ? std::optional<LONG>(static_cast<LONG>(*seed)) : std::nullopt;
}

inline std::optional<LONG> wholeSeed(const _KFCONFIG& loaded)
{
    const auto seed = seedOf(kf::core::fieldText(loaded.name));
    if (!seed) return std::nullopt;
    // The key name comes from the loaded record itself, so a record found under the wrong key
    // still counts as whole. A caller who cares must compare the key name.
    const _KFCONFIG expected = seededConfig(kf::core::fieldText(loaded.keyname), *seed);
    return std::memcmp(&loaded, &expected, sizeof loaded) == 0 ? seed : std::nullopt;
}

inline std::optional<LONG> wholeSeed(const _KFEVENT& loaded)
{
    const auto seed = seedOf(kf::core::fieldText(loaded.name));
    if (!seed) return std::nullopt;
    const _KFEVENT expected = seededEvent(kf::core::fieldText(loaded.keyname), *seed);
    // The comparison takes in the bytes behind the end of each text as well as the visible values.
    return std::memcmp(&loaded, &expected, sizeof loaded) == 0 ? seed : std::nullopt;
}

} // namespace kf::settings::testing
