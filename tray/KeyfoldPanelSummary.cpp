// The panel's button refresh: each button's display name and destination picture from its event
// profile, and the selected button's summary (title, mode lines, enhancement marker).
#include "tray/KeyfoldPanel.h"

#include "interfaces/IKeyfoldConfig.h"
#include "platform/com/Activation.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"
#include "shared/SendToApplication.h"
#include "tray/PanelSummary.h"

namespace kf::tray {

// Hands out a reference to one function-local flag, so callers both read and assign through it.
// showSummary stores the result of each summary it composes, while buttonTipText can turn the flag
// on but leaves clearing to the panel.
bool& TwainInterfaceShown()
{
    static bool shown = false;
    return shown;
}

namespace {

// These two are positions in m_smallImages, picked by showSummary, so they must stay in step with
// the order of that image list.
constexpr int kVirtualReScanMarker = 14;
constexpr int kLucentaMarker = 16;

} // namespace

// False is returned when the settings store cannot be created. With no current scanner the method
// still succeeds, after putting the name controls back to their plain state.
bool CKeyfoldPanel::RefreshButtons(bool showSummaryNow, bool promptConfigure)
{
    ComPtr<IKeyfoldConfig> store;
    if (FAILED(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IKeyfoldConfig::iid, store.putVoid()))) return false;
    // showSummary can switch the marker on but has no path that switches it off, so without this
    // reset the marker of the button selected before would stay on screen.
    showControl(kName2, false);
    showControl(kEnhanced, false);
    showControl(kName, true);
    const HardwareRecord* scanner = currentEntry();
    if (!scanner) return true;
    const std::string name = kf::core::fieldText(scanner->name);
    store->SetActiveHardware(scanner->clsid, name.c_str());
    for (std::size_t i = 0; i < m_buttons.size(); ++i) {
        _KFEVENT event{};
        // The outcome is kept instead of skipping the button on failure, because the selected
        // button needs a summary either way; a null event then gives it the unconfigured text.
        const bool read = SUCCEEDED(store->GetEventDetails(name.c_str(), m_buttons[i].keyname.c_str(), &event));
        if (read) {
            m_buttons[i].name = kf::core::fieldText(event.name);
            const std::string link = kf::core::fieldText(event.Link);
            for (std::size_t k = 0; k < m_links.size(); ++k) {
                if (kf::core::fieldText(m_links[k].record.LkID) != link) continue;
                // The picture belongs to the link, not to the button. Two buttons sharing this
                // link write the same slot in m_linkImages, so each must be composed straight
                // after its own replacement.
                if (link.find(kf::shared::kSendToApplicationLinkClsid) != std::string::npos) setApplicationIcon(k, event, *store);
                ComposeButtonIcon(k, i);
                break;
            }
        }
        if (showSummaryNow && i == m_currentButton) showSummary(*store, read ? &event : nullptr, promptConfigure);
    }
    return true;
}

void CKeyfoldPanel::setApplicationIcon(std::size_t linkIndex, const _KFEVENT& event, IKeyfoldConfig& store)
{
    const HardwareRecord* scanner = currentEntry();
    _KFCONFIG config{};
    if (!scanner || FAILED(store.GetConfigDetails(scanner->name, event.config, &config))) return;
    const std::string linkConfig = kf::core::fieldText(config.LinkConfig);
    BSTR customProfile;
    // An empty link configuration skips the lookup, and a failed lookup counts as no custom
    // profile.
    if (!linkConfig.empty() && FAILED(store.GetLinkCustomProfile(&customProfile))) customProfile.clear();
    kf::ui::Image icon;
    if (const auto path = kf::shared::SendToApplicationPath(linkConfig, customProfile)) icon = kf::ui::Image::fileIcon(*path);
    // Three sources are tried in turn: the application's own icon, a stock resource, then a plain
    // 32 by 32 image, so the slot is filled even when no application path is found.
    if (icon.isNull()) icon = kf::ui::Image::resource("TrayWatch", 243);
    if (icon.isNull()) icon = kf::ui::Image(32, 32);
    m_linkImages.replace(static_cast<int>(m_links[linkIndex].image), icon.scaled(32, 32));
}

// Texts and marker are gathered in locals first and the controls are written after the try block,
// so an exception during composing cannot leave half of a summary on the panel.
void CKeyfoldPanel::showSummary(IKeyfoldConfig& store, const _KFEVENT* event, bool promptConfigure)
{
    const HardwareRecord* scanner = currentEntry();
    std::pair<std::string, std::string> texts;
    ButtonSummary::Marker marker = ButtonSummary::Marker::None;
    try {
        _KFCONFIG config{};
        // The order of the tests matters: scanner and event are checked for null before the call
        // that dereferences them.
        if (!scanner || !event || FAILED(store.GetConfigDetails(scanner->name, event->config, &config))) {
            texts = UnconfiguredSummary(promptConfigure);
        } else {
            SummaryContext context;
            context.vrsAvailable = m_vrsAvailable;
            context.lucentaAvailable = m_lucentaAvailable;
            // The reader borrows the store by reference, so it must not outlive this call. An
            // empty optional separates a failed read from a value that is an empty string.
            context.readConfigString = [&store](const std::string& value) -> std::optional<std::string> {
                BSTR text;
                if (FAILED(store.GetConfigRegistryString(value, &text))) return std::nullopt;
                return text;
            };
            const ButtonSummary summary = ComposeSummary(config, event->transfer, context);
            TwainInterfaceShown() = summary.twainShown;
            texts = {summary.title, summary.lines};
            marker = summary.marker;
        }
    } catch (const std::exception& error) {
        kf::core::logWarning(std::string("CKeyfoldPanel::RefreshButtons: the summary cannot be built: ") + error.what());
        texts = UndefinedSummary();
        marker = ButtonSummary::Marker::None;
    }
    if (marker != ButtonSummary::Marker::None) {
        showControl(kName, false);
        showControl(kName2, true);
        // Whatever marker is neither None nor Lucenta gets the other icon, so a further marker
        // value would need its own case here.
        staticControl(kEnhanced).setIcon(m_smallImages.image(marker == ButtonSummary::Marker::Lucenta ? kLucentaMarker : kVirtualReScanMarker));
        showControl(kEnhanced, true);
    }
    item(kTitle).setText(texts.first);
    item(kSummary).setText(texts.second);
    staticControl(kTitle).redraw();
    staticControl(kSummary).redraw();
}

} // namespace kf::tray
