// The About box: its template, the lines from the system facts and the end of the box.
#include "tray/KeyfoldAbout.h"

#include "platform/core/Format.h"
#include "platform/core/Process.h"
#include "platform/ui/Fonts.h"
#include "shared/ResourceStrings.h"
#include "tray/ExeModule.h"

namespace kf::tray {

namespace {

constexpr DWORD ETDT_ENABLETAB = 6;

const kf::ui::FontSpec kNoticeFont{"Arial", 0, 9, 100};
const kf::ui::FontSpec kInfoFont{"Arial", 0, 11, 100};

// The texts given here are what a label shows until setLine replaces them. setLine skips an empty
// line, so "Version 4.6", for one, stays when the facts hold no file version.
kf::ui::DialogTemplate aboutTemplate()
{
    using kf::ui::ControlKind;
    using C = CKeyfoldAbout;
    kf::ui::DialogTemplate t;
    t.id = 104;
    t.caption = "  About Keyfold";
    t.cx = 279;
    t.cy = 180;
    t.style = kf::ui::kCaption | kf::ui::kSysMenu | kf::ui::kCentred;
    t.font = kf::ui::FontSpec{"Tahoma", 8};
    t.controls = {
        {C::kIcon, ControlKind::Icon, "", {7, 8, 20, 20}},
        {C::kTitle, ControlKind::Static, "Trevalon Keyfold 4.6", {44, 10, 226, 15}, kf::ui::kNoPrefix},
        {C::kVersion, ControlKind::Static, "Version 4.6", {46, 26, 224, 8}, kf::ui::kNoPrefix},
        {C::kRights, ControlKind::Static,
         "Copyright (C) Trevalon. All rights reserved.\nProtected by patents pending.", {46, 34, 224, 18},
         kf::ui::kNoPrefix | kf::ui::kMultiLine},
        {-1, ControlKind::GroupBox, "Current User Information", {7, 57, 266, 26}},
        {C::kUser, ControlKind::Static, "Static", {25, 69, 237, 8}, kf::ui::kNoPrefix},
        {-1, ControlKind::GroupBox, "System Properties:", {7, 87, 266, 44}},
        {C::kOs, ControlKind::Static, "Static", {25, 98, 237, 8}, kf::ui::kNoPrefix},
        {C::kMemory, ControlKind::Static, "Static", {25, 108, 237, 8}, kf::ui::kNoPrefix},
        {C::kProcessors, ControlKind::Static, "Static", {25, 118, 237, 8}, kf::ui::kNoPrefix},
        {C::kNotice, ControlKind::Static,
         "This program is protected by copyright law and international treaties.", {9, 134, 259, 15},
         kf::ui::kNoPrefix | kf::ui::kMultiLine},
        {C::kNoticeMore, ControlKind::Static,
         "Copying or distributing it, or any part of it, without permission may be prosecuted.", {8, 151, 209, 24},
         kf::ui::kNoPrefix | kf::ui::kMultiLine},
        {kf::ui::IDOK, ControlKind::DefPushButton, "OK", {223, 161, 50, 14}, kf::ui::kTabStop},
    };
    return t;
}

// When formatChecked yields no value the result is an empty string, which setLine later skips, so
// a failed format leaves the label as it was.
std::string formatted(unsigned id, std::int64_t value)
{
    return kf::core::formatChecked(kf::shared::LoadResourceString(id), "d", {value}).value_or(std::string());
}

} // namespace

std::string programFileVersion()
{
#ifndef KF_BUILD_NUMBER
#define KF_BUILD_NUMBER 0
#endif
    // The parts are parted by ", " and composeAboutLines relies on exactly that when it turns them
    // into dots. A build that defines no KF_BUILD_NUMBER ends in 0.
    return "4, 6, 0, " + std::to_string(KF_BUILD_NUMBER);
}

AboutFacts defaultAboutFacts() { return {kf::core::systemFacts(), kf::core::userName(), programFileVersion()}; }

// Turns raw facts into display lines without touching the dialog. A fact that is empty or zero
// leaves its line unset, and the kernel release is shown only behind an operating system name.
AboutLines composeAboutLines(const AboutFacts& facts)
{
    AboutLines lines;
    if (!facts.fileVersion.empty()) {
        std::string version = "Version " + facts.fileVersion;
        for (std::size_t p = version.find(", "); p != std::string::npos; p = version.find(", ", p)) version.replace(p, 2, ".");
        lines.version = version;
    }
    if (!facts.system.osName.empty()) {
        lines.os = facts.system.osName;
        if (!facts.system.kernelRelease.empty()) lines.os += " Kernel " + facts.system.kernelRelease;
    }
    lines.user = facts.userName;
    // The shift divides by 1,048,576 and drops the remainder before 1 is added: 8,589,410,304
    // gives 8191 and is shown as 8192.
    if (facts.system.physicalMemory != 0)
        lines.memory = formatted(178, static_cast<std::int64_t>((facts.system.physicalMemory >> 20) + 1));
    const unsigned n = facts.system.processors;
    // The processor count only picks the string; the number put into it is the word width. Eight
    // processors on a 64-bit system use string 185 with 64.
    if (n != 0) lines.processors = formatted(n == 1 ? 183 : n == 2 ? 184 : 185, facts.system.is64Bit ? 64 : 32);
    return lines;
}

// The function is only stored here; onInitDialog calls it, so the facts are as fresh as the
// opening of the box.
CKeyfoldAbout::CKeyfoldAbout(std::function<AboutFacts()> facts) : Dialog(aboutTemplate()), m_facts(std::move(facts)) {}

// font must be the one the label is drawn in, since the cut is measured with it: kInfoFont for the
// version, the dialog's own font for the other lines.
void CKeyfoldAbout::setLine(int id, const std::string& text, const kf::ui::FontSpec& font)
{
    if (text.empty()) return;
    // Outside text on one line: cut with an ellipsis to the label's width.
    const kf::ui::Window label = item(id);
    staticControl(id).setText(kf::ui::elideText(text, font, label.clientRect().width()));
}

bool CKeyfoldAbout::onInitDialog()
{
    EnableThemeDialogTexture(window(), ETDT_ENABLETAB);
    // Registers this box as the configuration window; end() sets the pointer back to null.
    Module().configurationWindow = hwnd();

    // Works on a copy, so the dialog's own font keeps its size. points is zeroed so that
    // pixelHeight alone states the title's size.
    kf::ui::FontSpec title = dialogTemplate().font;
    title.points = 0;
    title.pixelHeight = 18;
    staticControl(kTitle).setFont(title);
    for (const int id : {kVersion, kRights}) staticControl(id).setFont(kInfoFont);
    for (const int id : {kNotice, kNoticeMore}) staticControl(id).setFont(kNoticeFont);
    const kf::ui::Image icon = kf::ui::Image::resource("TrayWatch", 102);
    if (!icon.isNull()) staticControl(kIcon).setIcon(icon);

    // The test is needed because calling an empty std::function throws; default facts stand in for
    // it.
    const AboutLines lines = composeAboutLines(m_facts ? m_facts() : AboutFacts{});
    setLine(kVersion, lines.version, kInfoFont);
    setLine(kOs, lines.os, dialogTemplate().font);
    setLine(kUser, lines.user, dialogTemplate().font);
    setLine(kMemory, lines.memory, dialogTemplate().font);
    setLine(kProcessors, lines.processors, dialogTemplate().font);
    return true;
}

// OK, Escape and the close box all come through here, so configurationWindow is cleared before the
// dialog ends. A new way to close must do the same, or the pointer would outlive the window. The
// result is 1 for OK and 0 otherwise.
void CKeyfoldAbout::end(int result)
{
    Module().configurationWindow = nullptr;
    endDialog(result);
}

void CKeyfoldAbout::onCommand(int id, int)
{
    if (id == kf::ui::IDOK) end(1);
    else if (id == kf::ui::IDCANCEL) end(0); // Escape, as the close box
}

void CKeyfoldAbout::onClose() { end(0); }

} // namespace kf::tray
