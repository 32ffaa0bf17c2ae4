// The panel list's tooltips: the text of the item under the mouse (a scanner's name, or a button's
// destinations, configuration and mode lines read afresh from the settings store), the tip's width from
// its longest line, and the mouse message relayed to the tooltip.
#include "tray/KeyfoldPanel.h"

#include "interfaces/IKeyfoldConfig.h"
#include "platform/com/Activation.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"
#include "shared/ResourceStrings.h"
#include "tray/PanelRules.h"
#include "tray/PanelSummary.h"

namespace kf::tray {

using kf::shared::LoadResourceString;

// Without a scanner, a store or a readable event profile the tip falls back to the button's bare
// name. A missing configuration is milder: the destinations are still listed, followed by stock
// text in place of the mode lines.
std::string CKeyfoldPanel::buttonTipText(const ButtonEntry& button) const
{
    const HardwareRecord* scanner = currentEntry();
    ComPtr<IKeyfoldConfig> store;
    if (!scanner || FAILED(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IKeyfoldConfig::iid, store.putVoid())))
        return button.name;
    const std::string scannerName = kf::core::fieldText(scanner->name);
    _KFEVENT event{};
    if (FAILED(store->GetEventDetails(scannerName.c_str(), button.keyname.c_str(), &event))) return button.name;

    std::string text;
    try {
        std::string configuration;
        _KFCONFIG config{};
        if (SUCCEEDED(store->GetConfigDetails(scannerName.c_str(), event.config, &config))) {
            SummaryContext context;
            context.vrsAvailable = m_vrsAvailable;
            context.lucentaAvailable = m_lucentaAvailable;
            // showSummary leaves this field at its default. The tip asks for unshortened lines,
            // since RelayListTooltip widens it to fit the longest one.
            context.shortenLines = false;
            context.readConfigString = [&store](const std::string& value) -> std::optional<std::string> {
                BSTR read;
                if (FAILED(store->GetConfigRegistryString(value, &read))) return std::nullopt;
                return read;
            };
            const ButtonSummary summary = ComposeSummary(config, event.transfer, context);
            // Set when the tip names the TWAIN interface; the summary alone clears it.
            if (summary.twainShown) TwainInterfaceShown() = true;
            // A summary without mode lines shows the scanner's name beneath the title, so the tip
            // keeps a second line.
            configuration = summary.title + "\n" + (summary.lines.empty() ? scannerName : summary.lines);
        } else {
            configuration = LoadResourceString(1010) + "\n" + LoadResourceString(1012);
        }
        std::string destinations;
        // Each name brings its own line break and an unnamed signature adds nothing, so the
        // configuration starts on a fresh line with no gaps above it: Mail and Print give
        // "Mail\nPrint\n" before the title.
        auto addDestination = [&destinations](std::string_view signature) {
            const std::string name = DestinationName(signature);
            if (!name.empty()) destinations += name + "\n";
        };
        addDestination(kf::core::fieldText(event.Link));
        // Further destinations live outside the event record, under a path built from its key: for
        // a key Scan1 the value is EventProfiles\Scan1\LinkEx. If that read fails, the tip names
        // just the main destination.
        if (event.flags & KFCNFGFLAG_MULTI_DEST) {
            BSTR linkEx;
            const std::string value = "EventProfiles\\" + kf::core::fieldText(event.keyname) + "\\LinkEx";
            if (SUCCEEDED(store->GetConfigRegistryString(value, &linkEx)))
                for (const std::string& signature : SplitFurtherDestinations(linkEx)) addDestination(signature);
        }
        text = destinations + configuration;
    } catch (const std::exception& error) {
        kf::core::logWarning(std::string("CKeyfoldPanel::RelayListTooltip: the tip cannot be built: ") + error.what());
        // The failure text replaces the whole tip, including destinations already collected,
        // because text is assigned only after both parts are complete.
        text = LoadResourceString(1011) + "\n" + LoadResourceString(1014);
    }
    return SingleAmpersands(std::move(text));
}

// The item data is an index whose meaning depends on the view: into m_devices for scanners, into
// m_buttons otherwise. isListed is asked before the cast and the array access, and an empty result
// makes RelayListTooltip drop the message.
std::optional<std::string> CKeyfoldPanel::TooltipText(LPARAM itemData) const
{
    if (m_view == PANEL_VIEW_SCANNERS) {
        if (!isListed(itemData, true)) return std::nullopt;
        return DisplayedScannerName(m_devices[static_cast<std::size_t>(itemData)]);
    }
    if (!isListed(itemData, false)) return std::nullopt;
    return buttonTipText(m_buttons[static_cast<std::size_t>(itemData)]);
}

void CKeyfoldPanel::RelayListTooltip(const kf::ui::MouseMessage& message)
{
    const kf::ui::Window listWindow = item(kList);
    if (!(message.window == listWindow) || !m_shown) return;
    kf::ui::ListView& list = listView(kList);
    const int hit = list.hitTest(message.point).item;
    if (hit < 0) return;
    const LPARAM data = list.getItemData(hit);
    // The text is rebuilt for every message that reaches an item, which is how a profile edited in
    // the meantime shows up without a separate notification.
    const std::optional<std::string> text = TooltipText(data);
    if (!text) return;

    // The tip is as wide as its widest line: lines of 30 and 90 pixels give 90. If no line has any
    // width, the current setting stays.
    int widest = 0;
    for (const std::string& line : kf::core::split(*text, '\n'))
        if (!line.empty()) widest = std::max<int>(widest, m_tooltip.textExtent(line).cx);
    if (widest != 0 && widest != m_tooltip.getMaxTipWidth()) m_tooltip.setMaxTipWidth(widest);

    const unsigned id = static_cast<unsigned>(data);
    const auto cached = m_tipTexts.find(id);
    // m_tipTexts holds the text last given to the tooltip for each id, so unchanged text causes no
    // update. The item's rectangle is passed when the tool is added; later changes replace the
    // text alone.
    if (cached == m_tipTexts.end() || cached->second != *text) {
        if (cached == m_tipTexts.end()) m_tooltip.addTool(listWindow, id, list.getItemRect(hit), *text);
        else m_tooltip.updateTipText(listWindow, id, *text);
        m_tipTexts[id] = *text;
    }
    // Relayed last, so the tooltip already has the right width, tool and text when it handles the
    // mouse message.
    m_tooltip.relayEvent(message);
}

} // namespace kf::tray
