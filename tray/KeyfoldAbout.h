#pragma once
// CKeyfoldAbout: the tray program's About box. A modal dialog with the product's name and version, the
// logged-on user and three lines of system properties (operating system, physical memory, processors).
// While open it is the tray core's notification window; closing it empties that place.
#include "platform/core/SystemFacts.h"
#include "platform/ui/Dialog.h"
#include "shared/ThemedDlg.h"

#include <functional>
#include <string>

namespace kf::tray {

// What the box shows of the system and the program; tests inject their own.
struct AboutFacts {
    kf::core::SystemFacts system;
    std::string userName;
    std::string fileVersion; // "4, 6, 0, n"
};
AboutFacts defaultAboutFacts();

// The program's file version, "4, 6, 0, <build>".
std::string programFileVersion();

// The texts of the box's lines; an empty text leaves the template's.
struct AboutLines {
    std::string version;    // 248
    std::string os;         // 1015
    std::string user;       // 1021
    std::string memory;     // 1016
    std::string processors; // 1022
};
AboutLines composeAboutLines(const AboutFacts& facts);

class CKeyfoldAbout final : public kf::ui::Dialog, public CThemedDlg {
public:
    enum : int {
        kTitle = 244, kVersion = 248, kRights = 245, kUser = 1021, kOs = 1015, kMemory = 1016, kProcessors = 1022,
        kNotice = 246, kNoticeMore = 247,
        kIcon = 249, // the program's picture (no id of its own in the design)
    };
    explicit CKeyfoldAbout(std::function<AboutFacts()> facts = defaultAboutFacts);

protected:
    bool onInitDialog() override;
    void onCommand(int id, int code) override;
    void onClose() override;

private:
    void end(int result);
    void setLine(int id, const std::string& text, const kf::ui::FontSpec& font);

    std::function<AboutFacts()> m_facts;
};

} // namespace kf::tray
