// The fitting of a scanner's new scan configurations to the machine: metric paper. Configurations taller
// than the machine allows stay stored; the pages that list them leave them out.
#include "interfaces/IKeyfoldConfig.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/HResult.h"
#include "platform/core/Locale.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"
#include "tray/DefaultProfiles.h"
#include "tray/ExeModule.h"
#include "tray/TrayHelpers.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace kf::tray {
namespace {

using kf::core::fieldText;

// Custom covers any size outside paperOf's table and also stands for "no counterpart" in
// metricSizesFor.
enum class Paper { Custom, LetterPortrait, LetterLandscape, A4Portrait, A4Landscape, Ledger, A3 };

// Sizes are in thousandths of an inch: Letter, 8.5 by 11 inches, is 8500 by 11000. The match is
// exact, so a width of 8501 already makes the paper Custom.
Paper paperOf(const _KFCONFIG& config)
{
    struct Size {
        Paper paper;
        LONG width;
        LONG height;
    };
    constexpr Size kSizes[] = {
        {Paper::LetterPortrait, 8500, 11000}, {Paper::LetterLandscape, 11000, 8500}, {Paper::A4Portrait, 8267, 11692},
        {Paper::A4Landscape, 11692, 8267},    {Paper::Ledger, 11000, 17000},         {Paper::A3, 11692, 16535},
    };
    for (const Size& size : kSizes)
        if (config.PageWidth == size.width && config.PageHeight == size.height) return size.paper;
    return Paper::Custom;
}

// The metric sizes a U.S. size moves to: the same orientation, and the other orientation of A4 (which
// counts for more). Custom for none.
std::pair<Paper, Paper> metricSizesFor(Paper paper)
{
    // The metric sizes fall to the default, so a configuration already on A4 or A3 gets no
    // replacement and running the adaptation again leaves it alone. Ledger has one counterpart, A3
    // in the same orientation.
    switch (paper) {
    case Paper::LetterPortrait: return {Paper::A4Portrait, Paper::A4Landscape};
    case Paper::LetterLandscape: return {Paper::A4Landscape, Paper::A4Portrait};
    case Paper::Ledger: return {Paper::A3, Paper::Custom};
    default: return {Paper::Custom, Paper::Custom};
    }
}

// The score of candidate against selected; 0 when it has none of the metric sizes.
unsigned metricScore(const _KFCONFIG& selected, const _KFCONFIG& candidate)
{
    const auto [sameOrientation, otherOrientation] = metricSizesFor(paperOf(selected));
    const Paper paper = paperOf(candidate);
    unsigned score = 0;
    // The test for Custom is needed because Custom also means "no counterpart": without it, a
    // selected Ledger would give 0x20 to any candidate of unknown size.
    if (paper != Paper::Custom && paper == sameOrientation) score |= 0x10;
    if (paper != Paper::Custom && paper == otherOrientation) score |= 0x20;
    if (score == 0) return 0;
    // The lower bits rank candidates of the same paper and cannot outweigh it. The same
    // orientation with everything else equal reaches 0x1F, still below the bare 0x20 of the other
    // orientation.
    if (candidate.Duplex == selected.Duplex) score |= 0x08;
    if (candidate.DataType == selected.DataType) score |= 0x04;
    if (candidate.Xresolution == selected.Xresolution) score |= 0x02;
    // This asks whether both name a VRS configuration longer than two characters, not whether the
    // two are the same.
    if (fieldText(candidate.VRSConfig).size() > 2 && fieldText(selected.VRSConfig).size() > 2) score |= 0x01;
    return score;
}

// The configuration an event using selectedIndex should use on metric paper; nothing to keep it.
std::optional<std::size_t> metricReplacement(const std::vector<_KFCONFIG>& configs, std::size_t selectedIndex)
{
    const _KFCONFIG& selected = configs[selectedIndex];
    std::optional<std::size_t> winner;
    unsigned best = 0;
    for (std::size_t i = 0; i < configs.size(); ++i) {
        if (i == selectedIndex) continue;
        const unsigned score = metricScore(selected, configs[i]);
        // Only a strictly higher score wins, so the first of equal candidates is kept and a score
        // of 0 is never chosen.
        if (score > best) {
            best = score;
            winner = i;
        }
    }
    return winner;
}

} // namespace

void AdaptDefaultsToMetricPaper(const std::string& hardware)
{
    const bool metric = kf::core::currentLocale().isMetric;
    // The module is told of either answer, so this must stay ahead of the return for machines that
    // are not metric.
    Module().setMetric(metric);
    if (!metric) return;
    const ComPtr<IKeyfoldConfig> store = CreateSettingsStore();
    LONG events = 0;
    if (!store || FAILED(store->LoadEventInfo(hardware, &events))) return;
    // The events are copied out first, so the configuration loads and event stores below do not
    // come between the GetEvent calls on the same store.
    std::vector<_KFEVENT> loaded;
    for (LONG index = 0; index < events; ++index) {
        _KFEVENT event{};
        if (SUCCEEDED(store->GetEvent(index, &event))) loaded.push_back(event);
    }
    for (_KFEVENT& event : loaded) {
        // An event that shows everything chooses among all configurations; otherwise its own flags
        // select which ones are loaded and can replace its present one.
        const _KFCNFGFLAG flags = (event.flags & KFCNFGFLAG_SHOWALL) ? KFCNFGFLAG_ALL : event.flags;
        LONG count = 0;
        if (FAILED(store->LoadConfigInfo(hardware, flags, &count))) continue;
        std::vector<_KFCONFIG> configs;
        for (LONG index = 0; index < count; ++index) {
            _KFCONFIG config{};
            if (SUCCEEDED(store->GetConfig(index, &config))) configs.push_back(config);
        }
        const std::string current = fieldText(event.config);
        std::optional<std::size_t> selected;
        for (std::size_t i = 0; i < configs.size() && !selected; ++i)
            if (kf::core::equalsNoCase(fieldText(configs[i].keyname), current)) selected = i;
        // An event whose configuration is not among those loaded stays as it is, since there is no
        // paper size to start from.
        if (!selected) continue;
        const auto winner = metricReplacement(configs, *selected);
        if (!winner) continue;
        const std::string chosen = fieldText(configs[*winner].keyname);
        if (kf::core::equalsNoCase(chosen, current) || !kf::core::copyToField(event.config, chosen)) continue;
        // A failed store is logged and costs this event alone; the loop goes on with the next.
        if (FAILED(store->StoreEventInfo(hardware, &event)))
            kf::core::logWarning("event " + fieldText(event.keyname) + " of " + hardware + " kept its U.S. paper size");
    }
}

} // namespace kf::tray
