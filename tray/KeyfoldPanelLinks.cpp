// The panel's link engine: the link list read from the link cache, with the tray program's own two
// destinations after it, and the button images drawn from a link's icon.
#include "tray/KeyfoldPanel.h"

#include "interfaces/IKeyfoldConfig.h"
#include "platform/com/Activation.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"
#include "platform/msg/Message.h"
#include "platform/ui/Painter.h"
#include "shared/LinkCacheReader.h"
#include "tray/ExeModule.h"

#include <cstdio>

namespace kf::tray {

struct CKeyfoldPanel::LinkLoad {
    std::optional<kf::link::LinkCacheContents> contents;
    bool refresh = false;
};

namespace {

constexpr kf::ui::COLORREF kButtonBackground = 0xFFC8EB;
constexpr int kButtonWidth = 42;
constexpr int kButtonHeight = 36;

kf::ui::Image blankButton()
{
    const kf::ui::Image blank = kf::ui::Image::resource("TrayWatch", 428);
    return blank.isNull() ? kf::ui::Image(kButtonWidth, kButtonHeight) : blank;
}

// The link cache through the settings store; nothing when the store, the cache or a stream is missing.
// Runs on the GUI thread or on the loading worker.
std::optional<kf::link::LinkCacheContents> readLinkCache(bool refresh)
{
    const bool initialised = SUCCEEDED(CoInitialize(nullptr));
    std::optional<kf::link::LinkCacheContents> contents;
    {
        ComPtr<IKeyfoldConfig> store;
        if (SUCCEEDED(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IKeyfoldConfig::iid, store.putVoid()))) {
            ComPtr<IStorage> cache;
            if (SUCCEEDED(store->LoadLinkInfo(refresh ? 1 : 0, cache.put())) && cache)
                contents = kf::link::LinkCacheReader(blankButton()).read(*cache);
            else
                kf::core::logWarning("the link cache cannot be opened; the panel keeps its link list");
        }
    }
    if (initialised) CoUninitialize();
    return contents;
}

PanelLinkEntry ownEntry(DWORD image, const char* name, const char* signature, std::uint32_t type)
{
    PanelLinkEntry entry{image, LinkCacheRecord{}};
    kf::core::copyToField(entry.record.Name, name);
    kf::core::copyToField(entry.record.LkID, signature);
    entry.record.LinkType = type;
    return entry;
}

} // namespace

void CKeyfoldPanel::LoadLinkInfo(bool refresh)
{
    ++m_linkLoads;
    m_lastLinkRefresh = refresh;
    WriteLog("** LinkEngine::LoadLinkInfo(Refresh = %s)\r\n", refresh ? "YES" : "NO");
    if (!refresh) {
        auto load = std::make_unique<LinkLoad>();
        load->contents = readLinkCache(false);
        applyLinkLoad(std::move(load));
        return;
    }
    // The broker rebuilds the cache over the bus, which may take long: a worker waits for it and posts the
    // list back. A refresh asked for while one runs is served by the running one.
    if (m_linkLoading) return;
    if (m_linkLoader.joinable()) m_linkLoader.join();
    m_linkLoading = true;
    m_linkLoader = std::thread([this, target = hwnd()] {
        auto load = std::make_unique<LinkLoad>();
        load->contents = readLinkCache(true);
        load->refresh = true;
        // The message owns the list: it is freed when the post fails or the panel is gone before it arrives.
        kf::msg::postMessage(target, WM_LINKINFO, 0, std::move(load));
        m_linkLoading = false;
    });
}

void CKeyfoldPanel::onLinkInfo(LPARAM load) { applyLinkLoad(kf::msg::takePayload<LinkLoad>(load)); }

void CKeyfoldPanel::applyLinkLoad(std::unique_ptr<LinkLoad> load)
{
    if (!load || !load->contents) return;   // the previous list stays
    kf::link::LinkCacheContents& contents = *load->contents;
    m_linkImages = contents.icons;
    m_links.clear();
    DWORD n = 0;
    for (const LinkCacheRecord& record : contents.records) m_links.push_back(PanelLinkEntry{n++, record});
    const kf::ui::Image client = kf::ui::Image::resource("TrayWatch", 239);
    m_linkImages.addIcon(client.isNull() ? kf::ui::Image(32, 32) : client.scaled(32, 32));
    m_links.push_back(ownEntry(n++, "Still Image Client", kStiClientSignature, 0));
    m_linkImages.addIcon(blankButton().scaled(32, 32));
    m_links.push_back(ownEntry(n, "No destinations available", kNoDestinationSignature, 0xF00B));
    if (load->refresh) {
        WriteLog("*** Do we need to redo the UI ?\r\n");
        LayoutPanel(true, true);
    }
}

bool CKeyfoldPanel::ComposeButtonIcon(std::size_t linkIndex, std::size_t buttonIndex)
{
    if (linkIndex >= m_links.size()) return false;
    kf::ui::Image image(kButtonWidth, kButtonHeight);
    image.fill(kButtonBackground);
    const kf::ui::Image icon = m_linkImages.image(static_cast<int>(m_links[linkIndex].image));
    const HardwareRecord* scanner = currentEntry();
    const bool multiFunction = scanner && (scanner->flags & kHardwareMultiFunction);
    kf::ui::paintInto(image, [&](kf::ui::Painter& painter) {
        painter.drawImage(icon, kf::ui::Point{2, 2});
        if (!multiFunction) return;
        const std::size_t number = buttonIndex + 1;
        char text[8];
        if (m_buttons.size() >= 10) std::snprintf(text, sizeof text, "%02zu", number % 100);
        else std::snprintf(text, sizeof text, "%zu", number % 10);
        painter.setFont(m_ledFont);
        const kf::ui::Size extent = painter.textExtent(text);
        painter.fillRect(kf::ui::Rect{39 - extent.cx, 1, 42, extent.cy + 3}, 0x787878);
        painter.setTextColour(0x00FF00);
        painter.drawText(kf::ui::Rect{0, 2, 40, 2 + extent.cy}, text, kf::ui::DT_RIGHT | kf::ui::DT_NOPREFIX | kf::ui::DT_SINGLELINE);
    });
    const kf::ui::Image frame = kf::ui::Image::resource("TrayWatch", 224);
    if (!frame.isNull()) kf::ui::paintInto(image, [&](kf::ui::Painter& painter) { painter.drawImage(frame, kf::ui::Point{0, 0}); });
    // The background becomes transparent, as the list shows the button on its own colour.
    kf::ui::ImageList masked(kButtonWidth, kButtonHeight, kf::ui::ILC_COLOR32 | kf::ui::ILC_MASK, 1, 1);
    if (masked.addMasked(image, kButtonBackground) < 0) return false;
    // A button past the list's end gets blank buttons up to its place, so that a skipped button never
    // makes the replace fail.
    while (m_buttonImages.count() <= static_cast<int>(buttonIndex)) m_buttonImages.addIcon(blankButton());
    return m_buttonImages.replace(static_cast<int>(buttonIndex), masked.image(0));
}

const HardwareRecord* CKeyfoldPanel::currentEntry() const
{
    if (m_currentScanner < 0 || static_cast<std::size_t>(m_currentScanner) >= m_devices.size()) return nullptr;
    return &m_devices[static_cast<std::size_t>(m_currentScanner)];
}

} // namespace kf::tray
