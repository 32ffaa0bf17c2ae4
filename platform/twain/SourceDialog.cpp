/*
 * Shows a TWAIN source's settings window and passes its choices between two threads. The source's
 * thread gives the offer first, then calls show, which loads the saved choices and has the window
 * made on the GUI thread. A Scan press stores the choices in the shared State and posts a message
 * to the source's thread, which fetches them with beforeScan, reports pages through keepReading
 * and ends with scanEnded. Cancel travels back as the answer of keepReading. The State is held by
 * shared pointers, so work queued for the GUI thread can outlive the SourceDialogUi.
 */
#include "platform/twain/SourceDialog.h"

#include "platform/core/HResult.h"
#include "platform/core/IniFile.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/msg/Message.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/Messages.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>

namespace kf::twain {

namespace {

using kf::core::IniFile;

struct PageSize {
    const char* name;
    int width, height;  // thousandths of an inch
};
constexpr PageSize kPageSizes[] = {
    {"A4", 8268, 11693}, {"Letter", 8500, 11000}, {"Legal", 8500, 14000}, {"A5", 5827, 8268},
};
constexpr int kDefaultResolutions[] = {75, 100, 150, 200, 300, 600};

enum class PaperSource { Flatbed, Feeder, Duplex };
// Both arrays are indexed by PaperSource and must keep its order. The keys are written to the ini
// file and the texts are shown, so a changed key makes saved choices unreadable.
constexpr const char* kSourceKeys[] = {"Flatbed", "Feeder", "Duplex"};
constexpr const char* kSourceTexts[] = {"Flatbed", "Document feeder", "Document feeder, both sides"};
constexpr struct {
    TW_UINT16 pixelType;
    const char* key;
    const char* text;
} kModes[] = {{TWPT_RGB, "Colour", "Colour"}, {TWPT_GRAY, "Grey", "Grey"}, {TWPT_BW, "BW", "Black and white"}};

std::vector<PaperSource> sourcesOf(const SourceOffer& offer)
{
    std::vector<PaperSource> sources;
    // A source that reports neither a flatbed nor a feeder still gets the flatbed, so the list is
    // never empty.
    if (offer.hasFlatbed || !offer.hasFeeder) sources.push_back(PaperSource::Flatbed);
    if (offer.hasFeeder) sources.push_back(PaperSource::Feeder);
    if (offer.hasFeeder && offer.hasDuplex) sources.push_back(PaperSource::Duplex);
    return sources;
}

std::vector<int> resolutionsOf(const SourceOffer& offer)
{
    if (!offer.resolutions.empty()) return offer.resolutions;
    return {std::begin(kDefaultResolutions), std::end(kDefaultResolutions)};
}

// The page sizes that fit the bed; the whole bed when none does.
std::vector<PageSize> pageSizesOf(const SourceOffer& offer)
{
    // Both sides have to fit as they stand; sizes are not turned. A bed of 8500 by 11693 takes A4,
    // Letter and A5 but not Legal, which is 14000 high. The result always has at least one entry,
    // and the callers that index it depend on that.
    std::vector<PageSize> sizes;
    for (const auto& size : kPageSizes)
        if (size.width <= offer.bedWidth && size.height <= offer.bedHeight) sizes.push_back(size);
    if (sizes.empty()) sizes.push_back({"Bed", offer.bedWidth, offer.bedHeight});
    return sizes;
}

PaperSource sourceOf(const SourceChoices& choices)
{
    // Duplex is tested first because setSource turns on feeder for it as well.
    return choices.duplex ? PaperSource::Duplex : choices.feeder ? PaperSource::Feeder : PaperSource::Flatbed;
}

void setSource(SourceChoices& choices, PaperSource source)
{
    choices.feeder = source != PaperSource::Flatbed;
    choices.duplex = source == PaperSource::Duplex;
}

// The page size the choices' area is, or the first one offered (an area of no size is the default).
std::size_t pageSizeIndex(const SourceChoices& choices, const std::vector<PageSize>& sizes)
{
    // Whole thousandths of an inch are compared exactly, so an area set by setPageSize is found
    // again: 0, 0, 8500, 11000 is Letter.
    for (std::size_t i = 0; i < sizes.size(); ++i)
        if (choices.left == 0 && choices.top == 0 && choices.right == sizes[i].width && choices.bottom == sizes[i].height) return i;
    return 0;
}

void setPageSize(SourceChoices& choices, const PageSize& size)
{
    choices.left = choices.top = 0;
    choices.right = size.width;
    choices.bottom = size.height;
}

void damaged(const std::string& productName, const char* key, const std::string& value)
{
    kf::core::logWarning("TwainSources.ini, [" + productName + "] " + key + "=" + value + " cannot be used: the default stays");
}

class SourceDialog final : public kf::ui::Dialog {
public:
    SourceDialog(std::shared_ptr<SourceDialogUi::State> state, kf::ui::DialogTemplate dialogTemplate)
        : Dialog(std::move(dialogTemplate)), m_state(std::move(state))
    {
    }
    // The scan has ended: the choices may change again.
    void scanning(bool on);
    // Page 0 clears the text.
    void showPage(int page) { staticControl(kSourceDialogProgress).setText(page > 0 ? "Page " + std::to_string(page) : ""); }

protected:
    bool onInitDialog() override;
    void onCommand(int id, int code) override;
    void onClose() override { requestClose(); }

private:
    void requestClose();
    SourceChoices chosen() const;

    // The State owns the dialog and the dialog holds the State, so neither would go away by
    // itself; hide breaks the circle by resetting the dialog.
    std::shared_ptr<SourceDialogUi::State> m_state;
};

} // namespace

struct SourceDialogUi::State {
    // Set on the source's thread before the window is made.
    SourceOffer offer;
    std::string productName;
    // The id of the thread that receives the Scan and Close messages.
    DWORD owner = 0;
    // Preselects the controls and is the base for the next choices; replaced at each Scan press.
    SourceChoices shown;
    // The window, on the GUI thread only.
    std::unique_ptr<SourceDialog> dialog;
    // Set only while a window exists. It is atomic because the source's thread tests it in hide
    // while the GUI thread sets it.
    std::atomic<HWND> handle{nullptr};
    // The choices of the last Scan press, taken by the source when it serves the request.
    std::mutex lock;
    std::optional<SourceChoices> pressed;
    // Set on the GUI thread by Cancel or Close and read by the source's thread between pages; the
    // next Scan press clears it.
    std::atomic<bool> cancelled{false};
    int lastPage = 0;  // the source's thread only
};

namespace {

bool SourceDialog::onInitDialog()
{
    const auto& s = *m_state;
    auto& source = comboBox(kSourceDialogPaperSource);
    for (const auto entry : sourcesOf(s.offer)) {
        const int at = source.addString(kSourceTexts[static_cast<int>(entry)]);
        // The value itself goes into the item, since the position does not tell it: with a feeder
        // and no flatbed, position 0 is Feeder, whose value is 1.
        source.setItemData(at, static_cast<LPARAM>(entry));
        if (entry == sourceOf(s.shown)) source.setCurSel(at);
    }
    // A choice that this source does not offer selects nothing above, so the first entry is taken;
    // the mode and resolution below do the same.
    if (source.getCurSel() < 0) source.setCurSel(0);
    auto& mode = comboBox(kSourceDialogMode);
    for (const auto& entry : kModes) {
        const int at = mode.addString(entry.text);
        mode.setItemData(at, entry.pixelType);
        if (entry.pixelType == s.shown.pixelType) mode.setCurSel(at);
    }
    if (mode.getCurSel() < 0) mode.setCurSel(0);
    auto& resolution = comboBox(kSourceDialogResolution);
    for (const int dpi : resolutionsOf(s.offer)) {
        const int at = resolution.addString(std::to_string(dpi) + " dpi");
        resolution.setItemData(at, dpi);
        if (dpi == s.shown.resolution) resolution.setCurSel(at);
    }
    if (resolution.getCurSel() < 0) resolution.setCurSel(0);
    auto& size = comboBox(kSourceDialogPageSize);
    const auto sizes = pageSizesOf(s.offer);
    for (const auto& entry : sizes) size.addString(entry.name);
    // This box has no item data: a position in it is the index in pageSizesOf, which chosen builds
    // again from the same offer.
    size.setCurSel(static_cast<int>(pageSizeIndex(s.shown, sizes)));
    scanning(false);
    return true;
}

// Scan and Cancel are never enabled together, and the settings stay fixed while pages are read.
// Close is left alone and works in both states.
void SourceDialog::scanning(bool on)
{
    for (const int id : {kSourceDialogPaperSource, kSourceDialogMode, kSourceDialogResolution, kSourceDialogPageSize, kSourceDialogScan})
        item(id).enable(!on);
    item(kSourceDialogCancel).enable(on);
    if (!on) showPage(0);
}

SourceChoices SourceDialog::chosen() const
{
    auto& self = const_cast<SourceDialog&>(*this);
    // Starts from the choices shown, so that fields without a control in this window keep their
    // values.
    SourceChoices choices = m_state->shown;
    setSource(choices, static_cast<PaperSource>(self.comboBox(kSourceDialogPaperSource).getItemData(self.comboBox(kSourceDialogPaperSource).getCurSel())));
    auto& mode = self.comboBox(kSourceDialogMode);
    choices.pixelType = static_cast<TW_UINT16>(mode.getItemData(mode.getCurSel()));
    auto& resolution = self.comboBox(kSourceDialogResolution);
    choices.resolution = static_cast<int>(resolution.getItemData(resolution.getCurSel()));
    const auto sizes = pageSizesOf(m_state->offer);
    const int size = self.comboBox(kSourceDialogPageSize).getCurSel();
    // With nothing selected the index is negative and the clamp makes it the first size; the list
    // is never empty, so the upper bound is at least 0.
    setPageSize(choices, sizes[static_cast<std::size_t>(std::clamp(size, 0, static_cast<int>(sizes.size()) - 1))]);
    return choices;
}

void SourceDialog::onCommand(int id, int code)
{
    // The boxes send codes of their own when the selection changes; the choices are read only when
    // Scan is pressed.
    if (code != kf::ui::BN_CLICKED) return;
    auto& s = *m_state;
    if (id == kSourceDialogScan) {
        const SourceChoices choices = chosen();
        s.shown = choices;
        {
            // The source's thread may be taking the choices of an earlier press in beforeScan at
            // this moment.
            std::lock_guard lock(s.lock);
            s.pressed = choices;
        }
        // A failed save costs only the memory of the choices; the scan goes on with them.
        try {
            saveSourceChoices(s.productName, choices);
        } catch (const kf::core::HResultError& error) {
            kf::core::logWarning(std::string("the TWAIN source's choices are not kept: ") + error.what());
        }
        // This has to come before the message: a cancel left from the scan before would make
        // keepReading answer false at the first page.
        s.cancelled = false;
        scanning(true);
        // Posted last, because the source may serve it at once and must then find the choices in
        // place.
        PostThreadMessage(s.owner, kSourceUiScan, 0, 0);
    } else if (id == kSourceDialogCancel) {
        // Only the flag is set; the scan stops when the source next asks keepReading, and
        // scanEnded then enables the controls again.
        s.cancelled = true;
        item(kSourceDialogCancel).enable(false);
    } else if (id == kSourceDialogClose) {
        requestClose();
    }
}

// Setting the flag first lets a running scan end at its next page, so that the source's thread
// gets to the Close message.
void SourceDialog::requestClose()
{
    // The source decides: it is disabled and closed by its application, which then hides this window.
    m_state->cancelled = true;
    PostThreadMessage(m_state->owner, kSourceUiClose, 0, 0);
}

kf::ui::DialogTemplate sourceDialogTemplate(const std::string& caption)
{
    using kf::ui::ControlKind;
    kf::ui::DialogTemplate t;
    t.caption = caption;
    t.cx = 200;
    t.cy = 122;
    t.style = kf::ui::kCaption | kf::ui::kSysMenu | kf::ui::kCentred;
    // The label sits 2 units below the top of its box to line up with the text. It has the id -1
    // because nothing looks it up.
    const auto row = [&](int y, const char* label, int id) {
        t.controls.push_back({-1, ControlKind::Static, label, {7, y + 2, 50, 8}});
        t.controls.push_back({id, ControlKind::ComboBox, "", {60, y, 133, 60}, kf::ui::kTabStop});
    };
    row(7, "Source:", kSourceDialogPaperSource);
    row(25, "Mode:", kSourceDialogMode);
    row(43, "Resolution:", kSourceDialogResolution);
    row(61, "Page size:", kSourceDialogPageSize);
    t.controls.push_back({kSourceDialogProgress, ControlKind::Static, "", {7, 84, 186, 8}});
    // The three buttons are 58 wide with gaps of 6, so they start at 7, 71 and 135 and end at 193,
    // level with the boxes (60 + 133).
    t.controls.push_back({kSourceDialogScan, ControlKind::DefPushButton, "Scan", {7, 101, 58, 14}, kf::ui::kTabStop});
    t.controls.push_back({kSourceDialogCancel, ControlKind::PushButton, "Cancel", {71, 101, 58, 14}, kf::ui::kTabStop});
    t.controls.push_back({kSourceDialogClose, ControlKind::PushButton, "Close", {135, 101, 58, 14}, kf::ui::kTabStop});
    return t;
}

} // namespace

std::filesystem::path sourceChoicesFile() { return kf::core::folderPath(kf::core::Folder::UserAppData) / "TwainSources.ini"; }

// The choices come in holding the defaults, and only values that this source offers replace them.
// A damaged or unoffered value is logged and costs just its own setting; an unknown key is passed
// over.
void loadSourceChoices(const std::string& productName, const SourceOffer& offer, SourceChoices& choices)
{
    const auto file = sourceChoicesFile();
    std::error_code ec;
    // No file simply means that nothing was saved yet, so there is no warning.
    if (!std::filesystem::exists(file, ec)) return;
    std::vector<std::pair<std::string, std::string>> values;
    try {
        values = IniFile::readSection(file, productName);
    } catch (const std::exception& error) {
        kf::core::logWarning(std::string("TwainSources.ini cannot be read, the defaults stay: ") + error.what());
        return;
    }
    const auto sources = sourcesOf(offer);
    const auto resolutions = resolutionsOf(offer);
    const auto sizes = pageSizesOf(offer);
    for (const auto& entry : values) {
        const auto& key = entry.first;
        const auto& value = entry.second; // a named reference: lambdas below capture it
        if (key == "Source") {
            const auto it = std::find_if(sources.begin(), sources.end(), [&](PaperSource s) { return value == kSourceKeys[static_cast<int>(s)]; });
            if (it == sources.end()) damaged(productName, "Source", value);
            else setSource(choices, *it);
        } else if (key == "Mode") {
            const auto it = std::find_if(std::begin(kModes), std::end(kModes), [&](const auto& m) { return value == m.key; });
            if (it == std::end(kModes)) damaged(productName, "Mode", value);
            else choices.pixelType = it->pixelType;
        } else if (key == "Resolution") {
            int dpi = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), dpi);
            // The number must fill the whole value and be on offer: "300dpi" stops at the "d" and
            // is refused, and so is "1200" when the source offers at most 600.
            if (error != std::errc{} || end != value.data() + value.size() ||
                std::find(resolutions.begin(), resolutions.end(), dpi) == resolutions.end())
                damaged(productName, "Resolution", value);
            else choices.resolution = dpi;
        } else if (key == "PageSize") {
            const auto it = std::find_if(sizes.begin(), sizes.end(), [&](const PageSize& p) { return value == p.name; });
            if (it == sizes.end()) damaged(productName, "PageSize", value);
            else setPageSize(choices, *it);
        }
    }
}

void saveSourceChoices(const std::string& productName, const SourceChoices& choices)
{
    const auto file = kf::core::ensureFolder(kf::core::Folder::UserAppData) / "TwainSources.ini";
    const char* mode = "Colour";
    for (const auto& entry : kModes)
        if (entry.pixelType == choices.pixelType) mode = entry.key;
    std::string size;
    // Only the named sizes can be saved. An area such as the whole bed matches none, the name
    // stays empty and no PageSize is written.
    for (const auto& entry : kPageSizes)
        if (choices.left == 0 && choices.top == 0 && choices.right == entry.width && choices.bottom == entry.height) size = entry.name;
    IniFile::write(file, productName, "Source", kSourceKeys[static_cast<int>(sourceOf(choices))]);
    IniFile::write(file, productName, "Mode", mode);
    IniFile::write(file, productName, "Resolution", std::to_string(choices.resolution));
    if (!size.empty()) IniFile::write(file, productName, "PageSize", size);
}

SourceDialogUi::SourceDialogUi() : m_state(std::make_shared<State>()) {}

// Without this the window would stay open, kept alive by its own State.
SourceDialogUi::~SourceDialogUi() { hide(); }

void SourceDialogUi::offer(const SourceOffer& offer) { m_state->offer = offer; }

void SourceDialogUi::show(const std::string& productName, DWORD ownerThread, SourceChoices& choices)
{
    auto state = m_state;
    state->productName = productName;
    state->owner = ownerThread;
    // Changes the caller's choices too, so the source and the window start from the same values.
    loadSourceChoices(productName, state->offer, choices);
    state->shown = choices;
    // The function holds the State and not this object, as do the others handed to the GUI thread.
    kf::ui::runOnGuiThread([state] {
        state->dialog = std::make_unique<SourceDialog>(state, sourceDialogTemplate(state->productName));
        if (!state->dialog->create()) {
            kf::core::logWarning("the TWAIN source's window cannot be made");
            // The handle stays null, so a later hide finds nothing to do.
            state->dialog.reset();
            return;
        }
        state->dialog->window().show(kf::ui::SW_SHOW);
        state->handle = state->dialog->hwnd();
    });
}

void SourceDialogUi::hide()
{
    auto state = m_state;
    // Without a window there is nothing to take down, so hide can be called twice, as by the
    // source and then the destructor.
    if (!state->handle.load()) return;
    kf::ui::runOnGuiThread([state] {
        state->handle = nullptr;
        if (state->dialog) state->dialog->destroyWindow();
        state->dialog.reset();
    });
}

void SourceDialogUi::beforeScan(SourceChoices& choices)
{
    std::lock_guard lock(m_state->lock);
    // Taking the choices also clears them, so a press counts once. Without a new press the
    // caller's choices stay as they are.
    if (m_state->pressed) choices = *std::exchange(m_state->pressed, std::nullopt);
}

bool SourceDialogUi::keepReading(int page)
{
    // Called repeatedly for the same page, it posts to the GUI thread only once. The answer comes
    // from the atomic flag without waiting for the window.
    if (page != m_state->lastPage) {
        m_state->lastPage = page;
        auto state = m_state;
        kf::ui::postToGuiThread([state, page] {
            // Runs later on the GUI thread, where the window may be gone or Cancel pressed by
            // then.
            if (state->dialog && !state->cancelled) state->dialog->showPage(page);
        });
    }
    return !m_state->cancelled;
}

void SourceDialogUi::scanEnded()
{
    auto state = m_state;
    kf::ui::postToGuiThread([state] {
        if (state->dialog) state->dialog->scanning(false);
    });
}

// Gives an empty window when none was made or it is already hidden.
kf::ui::Window SourceDialogUi::window() const { return m_state->dialog ? m_state->dialog->window() : kf::ui::Window{}; }

SourceUiFactory sourceDialogFactory()
{
    // Every call makes a new object with a State of its own, so two sources never share choices or
    // a window.
    return [] { return std::make_unique<SourceDialogUi>(); };
}

} // namespace kf::twain
