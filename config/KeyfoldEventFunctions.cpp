// The function selector of the multi-function page: a wrapping spin over the scanner's functions, a
// display of the function's number in the LED font, and the function's name. The page edits one
// function's event profile at a time; switching to another asks what to do with unsaved edits.
#include "config/KeyfoldEvent.h"

#include "config/KeyfoldEventParts.h"
#include "interfaces/ITrayHandler.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/SystemFacts.h"
#include "platform/core/Text.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Painter.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace kf::config {

namespace {

using namespace kf::ui;
using kf::core::copyToField;
using kf::core::fieldText;

constexpr std::string_view kLedFontFamily = "KeyfoldCustomFonts";
constexpr std::string_view kFallbackFamily = "DejaVu Sans";
constexpr COLORREF kDisplayFill = RGB(60, 0, 180);
constexpr COLORREF kDisplayText = RGB(0, 255, 0);
// The characters a function name may not hold.
constexpr std::string_view kNameForbidden = "#!,\"':<>\\?*|/{}[]()&%";
// The name field holds 31 bytes and its end.
constexpr std::size_t kNameBytes = 31;
constexpr unsigned kSaveQuestion = 315;
constexpr unsigned kSaveCaption = 316;

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A function name as the edit may hold it: without the forbidden characters and control characters, at
// most kNameBytes bytes cut before a character's start. `removedBefore` counts the characters removed in
// front of character position `caret`.
struct CleanedName {
    std::string text;
    int removedBefore = 0;
};
CleanedName cleanFunctionName(std::string_view text, int caret)
{
    CleanedName cleaned;
    int position = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 1;
        while (i + length < text.size() && continuationByte(text[i + length])) ++length;
        const std::string_view character = text.substr(i, length);
        const auto first = static_cast<unsigned char>(character[0]);
        const bool dropped = length == 1 && (first < 0x20 || first == 0x7F || kNameForbidden.find(character[0]) != std::string_view::npos);
        if (dropped && position < caret) ++cleaned.removedBefore;
        if (!dropped) cleaned.text += character;
        i += length;
        ++position;
    }
    cleaned.text = kf::core::cutAtCharacter(cleaned.text, kNameBytes);
    return cleaned;
}

int characterCount(std::string_view text)
{
    return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) { return !continuationByte(c); }));
}

} // namespace

std::string CKeyfoldEvent::functionNumberText(LONG channel) const
{
    char digits[16];
    std::snprintf(digits, sizeof digits, m_twoDigitDisplay ? "%02d" : "%d", static_cast<int>(channel + 1) % (m_twoDigitDisplay ? 100 : 10));
    return digits;
}

void CKeyfoldEvent::loadLedFont()
{
    bool present = hasFontFamily(kLedFontFamily);
    if (!present) {
        const ConfigureState& state = configureState();
        const std::filesystem::path file = state.LedFontFile.empty()
                                               ? kf::core::folderPath(kf::core::Folder::InstallData) / "fonts" / "KeyfoldLED.ttf"
                                               : state.LedFontFile;
        // The family stays added for the process: later pages find it present.
        present = addApplicationFont(file) > 0 && hasFontFamily(kLedFontFamily);
        if (!present) kf::core::logWarning("the LED font \"" + file.string() + "\" cannot be added; the function display uses " + std::string(kFallbackFamily));
    }
    m_ledFont = FontSpec{std::string(present ? kLedFontFamily : kFallbackFamily), 0, 26};
}

void CKeyfoldEvent::setUpFunctionSelector()
{
    const ConfigureState& state = configureState();
    loadLedFont();
    m_functionNameFont = FontSpec{"Tahoma", 0, 24, 100};
    Edit& name = edit(IDC_FUNCTION_NAME);
    name.setFont(m_functionNameFont);
    m_twoDigitDisplay = m_functionEvents.size() >= 10;
    UpDown& spin = upDown(IDC_FUNCTION_SPIN);
    spin.setRange(0, std::max(0, static_cast<int>(m_functionEvents.size()) - 1));
    spin.setPos(state.ActiveChannel);
    if (m_twoDigitDisplay) {
        // The display grows by half its width; the name and its line give way to the right.
        const auto clientRectOf = [this](const Window& control) {
            const Rect r = control.windowRect();
            const Point topLeft = window().screenToClient({r.left, r.top});
            return Rect{topLeft.x, topLeft.y, topLeft.x + r.width(), topLeft.y + r.height()};
        };
        Control& display = control(IDC_FUNCTION_DISPLAY);
        Rect shown = clientRectOf(display);
        const int d = shown.width() * 5 / 10;
        shown.right += d;
        display.move(shown);
        for (const int id : {IDC_FUNCTION_NAME, IDC_FUNCTION_LINE}) {
            Control& moved = control(id);
            Rect r = clientRectOf(moved);
            r.left += d;
            moved.move(r);
        }
    }
    const auto active = static_cast<std::size_t>(state.ActiveChannel);
    if (active < m_functionEvents.size()) name.setText(fieldText(m_functionEvents[active].name));
}

void CKeyfoldEvent::drawFunctionDisplay(DrawItem& item)
{
    Painter& painter = *item.painter;
    painter.fillRect(item.rect, kDisplayFill);
    if (!m_functionEvents.empty()) {
        painter.setFont(m_ledFont);
        painter.setTextColour(kDisplayText);
        const int centre = item.rect.right / 2;
        const int half = item.rect.right - centre;
        painter.drawText({centre - half, 3, centre + half, item.rect.bottom}, functionNumberText(configureState().ActiveChannel),
                         DT_CENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    // A function chosen elsewhere reaches the page here; the switch may ask a question, so it runs after
    // the paint.
    if (m_startChannel != configureState().ActiveChannel && !m_switchPosted && !m_switching) {
        m_switchPosted = true;
        postMessage(WM_SWITCHTOACTIVEFUNCTION);
    }
}

void CKeyfoldEvent::onVScroll(int id, int code, int position)
{
    if (id != IDC_FUNCTION_SPIN || !multiFunction() || code == SB_ENDSCROLL) return;
    const int n = code == SB_THUMBPOSITION ? position : upDown(IDC_FUNCTION_SPIN).getPos();
    if (n != configureState().ActiveChannel) SwitchFunction(n);
}

void CKeyfoldEvent::onFunctionNameChange()
{
    Edit& name = edit(IDC_FUNCTION_NAME);
    const std::string typed = name.text();
    const int caret = name.getSel().first;
    const CleanedName cleaned = cleanFunctionName(typed, caret);
    if (cleaned.text != typed) {
        name.setText(cleaned.text);
        const int at = std::clamp(caret - cleaned.removedBefore, 0, characterCount(cleaned.text));
        name.setSel(at, at);
        return;
    }
    const auto held = static_cast<std::size_t>(m_heldFunction);
    if (held < m_functionEvents.size() && typed != fieldText(m_functionEvents[held].name)) setDirty(true);
}

void CKeyfoldEvent::takeFunctionOptionBits(DWORD bits, const std::string& name)
{
    constexpr DWORD kOptionBits = 0x7F1FF;
    for (_KFEVENT& entry : m_functionEvents) {
        if (!kf::core::equalsNoCase(fieldText(entry.name), name)) continue;
        entry.flags = (entry.flags & ~kOptionBits) | (bits & kOptionBits);
        return;
    }
}

void CKeyfoldEvent::applyFunctionName(_KFEVENT& event)
{
    const auto held = static_cast<std::size_t>(m_heldFunction);
    if (held >= m_functionEvents.size()) return;
    const std::string stored = fieldText(m_functionEvents[held].name);
    copyToField(event.name, stored);
    Edit& name = edit(IDC_FUNCTION_NAME);
    const std::string typed = cleanFunctionName(name.text(), 0).text;
    if (typed.empty()) name.setText(stored);
    else if (typed != stored) copyToField(event.name, typed);
}

void CKeyfoldEvent::showHeldFunction()
{
    const auto held = static_cast<std::size_t>(m_heldFunction);
    if (held >= m_functionEvents.size()) return;
    m_event = m_functionEvents[held];
    m_extraLinks = m_functionExtraLinks[held];
    edit(IDC_FUNCTION_NAME).setText(fieldText(m_event.name));
    upDown(IDC_FUNCTION_SPIN).setPos(m_heldFunction);
    control(IDC_FUNCTION_NAME).redraw();
    control(IDC_FUNCTION_DISPLAY).redraw();
}

void CKeyfoldEvent::SwitchFunction(int n)
{
    if (m_switching || n < 0 || static_cast<std::size_t>(n) >= m_functionEvents.size() || m_startChannel == n) return;
    ConfigureState& state = configureState();
    m_switching = true;
    const LONG left = m_startChannel;
    m_startChannel = n;
    if (isDirty()) {
        if (messageBox(window(), text(kSaveQuestion), text(kSaveCaption), MB_YESNO | MB_ICONQUESTION) == IDYES) {
            // Apply stores the function being left and updates its entry. When it cannot store, the page
            // stays on that function with its edits, as dirty as before.
            if (FAILED(Apply())) {
                m_startChannel = left;
                upDown(IDC_FUNCTION_SPIN).setPos(m_heldFunction >= 0 ? m_heldFunction : left);
                m_switching = false;
                return;
            }
        } else {
            DiscardConfigurationChanges();
        }
    }
    state.ActiveChannel = n;
    for (const ComPtr<IUnknown>& object : objects()) {
        ComPtr<ITrayHandler> tray;
        if (!object || FAILED(object->QueryInterface(ITrayHandler::iid, tray.putVoid())) || !tray) continue;
        if (SUCCEEDED(tray->SetActiveEvent(n))) break;
    }
    m_heldFunction = n;
    showHeldFunction();
    RefreshConfigurationList(true);
    FillFormatList(false);
    LoadDestinations(false);
    if (Frame* f = frame()) f->broadcast(WM_NOTIFYCONFIGCHANGE, static_cast<WPARAM>(-2), 0);
    setDirty(false);
    m_switching = false;
}

} // namespace kf::config
