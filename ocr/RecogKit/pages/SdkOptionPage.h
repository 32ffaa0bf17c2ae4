#pragma once
// SdkOptionPage<T, Flavour>: the base of the SDK bridge's option pages. Their one object is the bridge;
// each step asks it afresh for the engine settings interface of the SDK version (Flavour) and lets go of
// it afterwards. The pages name no help file and have no context help; their texts come from the
// module's string table.
#include "ocr/RecogKit/GlueFlavour.h"
#include "platform/core/StringTable.h"
#include "shared/ConfigurePage.h"

#include <string>

namespace kf::ocr {

template <typename T, typename Flavour> class SdkOptionPage : public kf::config::ConfigurePage<T> {
public:
    // Its registration lets an outer object aggregate it.
    static constexpr bool kMayBeAggregated = true;
    using Settings = typename Flavour::SettingsInterface;
    using kf::config::ConfigurePage<T>::ConfigurePage;

    // No help file: the frame offers no help for these pages.
    HRESULT Help(std::string_view /*helpDirectory*/) override { return E_NOTIMPL; }

    static std::string moduleText(unsigned id)
    {
        return kf::core::StringTable::forModule(Flavour::kModuleName).text(id).value_or(std::string("NULL"));
    }

protected:
    // The bridge's engine settings; null when the object has none.
    ComPtr<Settings> settings() const { return this->template findObject<Settings>(); }
    std::string pageString(unsigned id) const override
    {
        return kf::core::StringTable::forModule(Flavour::kModuleName).text(id).value_or(std::string());
    }
};

} // namespace kf::ocr
