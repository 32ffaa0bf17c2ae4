#pragma once
// "Printer Settings": the printer's own settings a button keeps (paper, tray, colour, quality,
// resolution, sides), each a drop-down of the values the queue supports.
#include "platform/print/PrintJob.h"
#include "platform/print/PrinterOptions.h"
#include "platform/ui/Dialog.h"

#include <vector>

namespace kf::links::devices {

class PrinterSettingsDialog : public kf::ui::Dialog {
public:
    // Each option starts at its value in start, else at the queue's default, else at its first value.
    PrinterSettingsDialog(std::vector<kf::print::PrinterOptionChoices> choices, const kf::print::JobOptions& start);

    // The values chosen when the user pressed OK, in the order of the options.
    const kf::print::JobOptions& chosen() const { return m_chosen; }
    // The drop-down of the option (for tests and the page's help), or -1.
    int controlOf(const std::string& option) const;

protected:
    bool onInitDialog() override;
    void onCommand(int id, int code) override;

private:
    std::vector<kf::print::PrinterOptionChoices> m_choices;
    kf::print::JobOptions m_start;
    kf::print::JobOptions m_chosen;
};

// The options text of chosen values: "name=value name2=value2".
std::string optionsText(const kf::print::JobOptions& options);

} // namespace kf::links::devices
