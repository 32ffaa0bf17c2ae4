#pragma once
// RarevEzovPage<T>: what the desktop link's two pages share. The page hosts DeskLink's folder pane
// (control 202). Opening runs on a worker, as everything that waits for another process does: the page's
// reading (which may start the link broker), the pane's preparation (which starts DeskLink and waits for
// the folders it makes). The result comes back to the GUI thread, which selects the folder, labels it,
// sets the check box and starts polling; until then the label is empty and no timer runs.
//
// The poll (every 100 ms) asks the pane for its selection, which the pane answers without asking DeskLink:
// a selection that moves away from the folder the page settled on makes the page dirty; moving back does
// not make it clean again.
//
// Help: Help and F1 open the page's help topic; a "?" request on the pane (id 1), the label (203) or the
// check box (204) shows topics 4501, 4502 and 4503.
#include "interfaces/RarevEzovAutomation.h"
#include "links/desklink/DeskLinkPages.h"
#include "links/desklink/FolderPanePreparation.h"
#include "platform/core/Log.h"
#include "platform/ui/Controls.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/Image.h"
#include "shared/ConfigurePage.h"
#include "shared/HelpDisplay.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace kf::desklink {

inline constexpr std::string_view kDeskLinkHelpAnchor = "#rarevezov.htm";

// A text of the DeskLink module's string table ("" when it has none).
std::string deskLinkString(unsigned id);
// The icon of DeskLink's program (the icon of its desktop entry); a null image when it has none.
kf::ui::Image programIcon(const std::string& executablePath);

template <typename T> class RarevEzovPage : public kf::config::ConfigurePage<T> {
    using Base = kf::config::ConfigurePage<T>;

public:
    // Its registration lets an outer object aggregate it.
    static constexpr bool kMayBeAggregated = true;
    explicit RarevEzovPage(kf::ui::DialogTemplate dialogTemplate)
        : Base(std::move(dialogTemplate), kf::ui::PageResources{IDS_DESKLINK_TITLE, IDS_DESKLINK_HELPFILE, IDS_DESKLINK_DOCSTRING},
               std::string(kDeskLinkHelpAnchor))
    {
    }
    ~RarevEzovPage() override { *m_alive = false; }

    HRESULT Help(std::string_view helpDirectory) override
    {
        Base::Help(helpDirectory);
        if (this->isWindow()) focusPane();
        return S_OK;
    }

    // Whether work of the page is still running on a worker (its answer not yet back on the GUI thread).
    bool isWorking() const { return m_working > 0; }
    // Whether the pane was prepared (the folder selected and labelled, the poll running).
    bool isPanePrepared() const { return m_prepared; }
    const std::string& chosenFolder() const { return m_chosenFolder; }
    const std::string& currentFolder() const { return m_currentFolder; }

protected:
    // Runs work on a worker and then done with its result on the GUI thread, unless the page's window has
    // gone meanwhile.
    template <typename R> void onWorker(std::function<R()> work, std::function<void(R&)> done)
    {
        ++m_working;
        std::shared_ptr<bool> alive = m_alive;
        std::thread([alive, work = std::move(work), done = std::move(done), this]() mutable {
            // A failure of the work never ends the program: the page hears of it as work that found nothing.
            std::shared_ptr<R> result;
            try {
                result = std::make_shared<R>(work());
            } catch (const std::exception& error) {
                kf::core::logError(std::string("desktop link page: ") + error.what());
                result = std::make_shared<R>();
            } catch (...) {
                kf::core::logError("desktop link page: the page's work failed");
                result = std::make_shared<R>();
            }
            kf::ui::postToGuiThread([alive, result, done = std::move(done), this]() mutable {
                if (!*alive) return;
                --m_working;
                done(*result);
            });
        }).detach();
    }

    // The folder pane's interface; null when the pane could not be made.
    ComPtr<IRarevEzovFolderControl> folderPane() const
    {
        ComPtr<IRarevEzovFolderControl> pane;
        if (kf::ui::IHostedControl* hosted = this->hostedControl(IDC_FOLDER_PANE))
            hosted->QueryInterface(IRarevEzovFolderControl::iid, pane.putVoid());
        return pane;
    }

    // The check box waits for the opening's answer: a choice made before it would be applied with the
    // folder still unknown, and store an empty one.
    void holdChoiceUntilOpened() { this->item(IDC_SCAN_TO_CURRENT).enable(false); }
    void openingAnswered() { this->item(IDC_SCAN_TO_CURRENT).enable(true); }

    // The page's own icon until DeskLink's program gives one.
    void showOwnIcon()
    {
        const kf::ui::Image icon = kf::ui::Image::resource("DeskLink", kDeskLinkIconId);
        if (!icon.isNull()) this->staticControl(IDC_DESKLINK_ICON).setIcon(icon);
    }
    void showProgramIcon(const std::string& executablePath)
    {
        if (executablePath.empty()) return;
        const kf::ui::Image icon = programIcon(executablePath);
        if (!icon.isNull()) this->staticControl(IDC_DESKLINK_ICON).setIcon(icon);
    }

    // The preparation's answer on the GUI thread: selects, labels and starts the poll.
    void preparationDone(const PreparationResult& result, bool setCheckBox)
    {
        m_chosenFolder = result.chosenFolder;
        m_currentFolder = result.currentFolder;
        m_savedCurrentFolder = result.savedCurrentFolder;
        m_locationPath = result.locationPath;
        if (!result.prepared || !m_pane) {
            this->staticControl(IDC_FOLDER_LABEL).setText("");
            return;
        }
        if (result.found) (void)m_pane->putref_SelectedFolder(result.found.get());
        this->staticControl(IDC_FOLDER_LABEL).setText(folderLabel(m_chosenFolder, m_locationPath));
        if (setCheckBox) this->button(IDC_SCAN_TO_CURRENT).setCheck(m_scanToCurrent ? kf::ui::BST_CHECKED : kf::ui::BST_UNCHECKED);
        m_prepared = true;
        this->setTimer(kPollTimer, kPollPeriodMs);
    }

    bool scanToCurrentTicked() { return this->button(IDC_SCAN_TO_CURRENT).getCheck() == kf::ui::BST_CHECKED; }

    // Puts DeskLink's current folder back as it was before the set-up, on a worker (errors ignored).
    void putBackCurrentFolder()
    {
        if (!scanToCurrentTicked() || m_savedCurrentFolder.empty() || !m_pane) return;
        ComPtr<IRarevEzovFolderControl> pane = m_pane;
        const std::string saved = m_savedCurrentFolder;
        onWorker<bool>([pane, saved] {
            restoreCurrentFolder(*pane, saved);
            return true;
        }, [](bool&) {});
    }

    void onTimer(std::uint32_t id) override
    {
        if (id != kPollTimer || !m_pane) return;
        ComPtr<IRarevEzovFolder> selected;
        BSTR path;
        if (SUCCEEDED(m_pane->get_SelectedFolder(selected.put())) && selected && SUCCEEDED(selected->get_Path(&path))) {
            if (m_currentFolder.empty()) {
                m_currentFolder = path;
            } else if (path != m_currentFolder) {
                m_currentFolder = path;
                this->staticControl(IDC_FOLDER_LABEL).setText(folderLabel(path, m_locationPath));
                if (!this->isDirty() && m_currentFolder != m_chosenFolder) this->setDirty(true);
            }
        }
        if (m_refreshTree) {
            m_refreshTree = false;
            this->control(IDC_FOLDER_PANE).redraw();
        }
    }

    // The pages' texts are the DeskLink module's, wherever the page's code runs.
    std::string pageString(unsigned id) const override { return deskLinkString(id); }

    bool translateAccelerator(const kf::ui::KeyMessage& key) override
    {
        if (key.message == kf::ui::WM_KEYDOWN && key.key == kf::ui::VK_F1) m_f1Pressed = true;
        return false;
    }
    unsigned helpTopic(int controlId) const override
    {
        switch (controlId) {
        case kFolderPaneHelpId: return 4501;
        case IDC_FOLDER_LABEL: return 4502;
        case IDC_SCAN_TO_CURRENT: return 4503;
        default: return 0;
        }
    }
    bool onHelp(const kf::ui::HelpInfo& info) override
    {
        if (m_f1Pressed) {
            m_f1Pressed = false;
            kf::shared::ShowHelpTopic(kf::config::kPageHelpDocument, kDeskLinkHelpAnchor);
            return true;
        }
        if (!Base::onHelp(info)) return false;
        m_refreshTree = true;
        return true;
    }
    void onDestroy() override
    {
        *m_alive = false;
        m_alive = std::make_shared<bool>(true);
        m_working = 0;
        m_prepared = false;
        m_pane.reset();
    }

    void focusPane()
    {
        if (kf::ui::Window place = this->item(IDC_FOLDER_PANE); place) place.setFocus();
    }

    ComPtr<IRarevEzovFolderControl> m_pane;
    std::string m_chosenFolder;
    std::string m_currentFolder;
    std::string m_savedCurrentFolder;
    std::string m_locationPath;
    bool m_scanToCurrent = false;
    bool m_f1Pressed = false;
    bool m_refreshTree = true;
    bool m_prepared = false;

private:
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    int m_working = 0;
};

} // namespace kf::desklink
