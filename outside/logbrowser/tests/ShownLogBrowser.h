#pragma once
// The log browser's window over a log folder as the program shows it, and the three lists the tests read.
// The window goes with the object, also when a test stops early.
#include "outside/logbrowser/LogBrowserDialog.h"
#include "platform/ui/testing/UiDriver.h"

#include <filesystem>

class ShownLogBrowser {
public:
    using Dialog = kf::logbrowser::LogBrowserDialog;

    explicit ShownLogBrowser(const std::filesystem::path& logRoot) : dialog(logRoot) {}
    ~ShownLogBrowser() { close(); }
    ShownLogBrowser(const ShownLogBrowser&) = delete;
    ShownLogBrowser& operator=(const ShownLogBrowser&) = delete;

    // Creates the window, shows it and lets it draw; false when it could not be made.
    [[nodiscard]] bool open()
    {
        if (!dialog.create()) return false;
        dialog.window().show(kf::ui::SW_SHOW);
        kf::ui::testing::processEvents();
        return true;
    }
    void close()
    {
        if (dialog.isWindow()) dialog.destroyWindow();
    }
    kf::ui::Window window() const { return dialog.window(); }
    kf::ui::Window item(int id) const { return dialog.item(id); }

    // The link chooser, the job list and the line list: `auto [links, jobs, lines] = browser.lists();`.
    struct Lists {
        kf::ui::ComboBox& links;
        kf::ui::ListView& jobs;
        kf::ui::ListView& lines;
    };
    Lists lists() { return {dialog.comboBox(Dialog::IDC_LINKS), dialog.listView(Dialog::IDC_JOBS), dialog.listView(Dialog::IDC_LINES)}; }

    Dialog dialog;
};
