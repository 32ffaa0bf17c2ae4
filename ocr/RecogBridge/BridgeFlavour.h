#pragma once
// What sets the three OmniPage automation bridges apart: the application class and interface ids of their
// OmniPage generation, their name and priority, and the converter names they want for each format code.
#include "interfaces/OmniPageAutomation.h"

#include <span>
#include <string_view>

namespace kf::ocr {

struct OP14Flavour {
    static constexpr int kVersion = 14;
    static constexpr const CLSID& kApplicationClass = CLSID_OmniPage14;
    using Application = IOPApplication14;
    using Document = IOPDocument14;
    using Converters = IOPConverters14;
    using Converter = IOPConverter14;
    using Events = _DOPProgress;
    static constexpr const char* kEngineName = "OmniPage Pro 14.0";
    static constexpr LONG kPriority = 160;
    static constexpr HRESULT kAbsent = E_NOTIMPL;
    static constexpr const char* kClassKey = "OmniPage14\\CLSID";
};
struct OP15Flavour : OP14Flavour {
    static constexpr int kVersion = 15;
    static constexpr const CLSID& kApplicationClass = CLSID_OmniPage15;
    static constexpr const char* kEngineName = "OmniPage Pro 15.0";
    static constexpr LONG kPriority = 200;
    static constexpr const char* kClassKey = "OmniPage15\\CLSID";
};
struct OP12Flavour {
    static constexpr int kVersion = 12;
    static constexpr const CLSID& kApplicationClass = CLSID_OmniPage12;
    using Application = IOPApplication12;
    using Document = IOPDocument12;
    using Converters = IOPConverters12;
    using Converter = IOPConverter12;
    using Events = IOPProgress;
    static constexpr const char* kEngineName = "OmniPage Pro";
    static constexpr LONG kPriority = 100;
    static constexpr HRESULT kAbsent = E_NOINTERFACE;
    static constexpr const char* kClassKey = "OmniPage12\\CLSID";
};

// The converter display names ("<name> <extension>") a bridge of that OmniPage version wants for a format
// code: one for 14 and 12, any of several for 15; empty for a code without a converter. Names are UTF-8.
std::span<const std::string_view> wantedConverterNames(int version, LONG code);

} // namespace kf::ocr
