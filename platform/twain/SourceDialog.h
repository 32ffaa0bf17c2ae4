#pragma once
// The interface of this system's TWAIN sources: a small window with the paper source, mode, resolution
// and page size the device offers, a Scan button (Cancel and the page being read while it scans) and
// Close. The window lives on the GUI thread; the source calls it from the thread that runs the source.
// The choices are kept per source, by product name, in "TwainSources.ini" in the user's application
// data folder.
#include "platform/twain/SourceManager.h"
#include "platform/ui/Window.h"

#include <filesystem>
#include <memory>

namespace kf::twain {

// Control ids of the window.
enum SourceDialogControl : int {
    kSourceDialogPaperSource = 1001,
    kSourceDialogMode = 1002,
    kSourceDialogResolution = 1003,
    kSourceDialogPageSize = 1004,
    kSourceDialogScan = 1005,
    kSourceDialogCancel = 1006,
    kSourceDialogClose = 1007,
    kSourceDialogProgress = 1008,
};

// "TwainSources.ini" in the user's application data folder.
std::filesystem::path sourceChoicesFile();
// The choices kept for productName, over the defaults in choices; a value that cannot be read keeps its
// default and is logged.
void loadSourceChoices(const std::string& productName, const SourceOffer& offer, SourceChoices& choices);
void saveSourceChoices(const std::string& productName, const SourceChoices& choices);

class SourceDialogUi final : public SourceUi {
public:
    SourceDialogUi();
    ~SourceDialogUi() override;
    void offer(const SourceOffer& offer) override;
    void show(const std::string& productName, DWORD ownerThread, SourceChoices& choices) override;
    void hide() override;
    void beforeScan(SourceChoices& choices) override;
    bool keepReading(int page) override;
    void scanEnded() override;

    // The window while it is shown; on the GUI thread.
    kf::ui::Window window() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// A factory for setSourceUi.
SourceUiFactory sourceDialogFactory();

} // namespace kf::twain
