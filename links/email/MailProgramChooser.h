#pragma once
// MailProgramChooser: the dialog in which the user chooses the desktop's default mail program, the
// program that opens mailto addresses. It lists the installed programs that can (desktop entries for
// x-scheme-handler/mailto), selects the current default once xdg-mime has named it (asked on a worker,
// so the list shows at once), and OK makes the chosen one the default through xdg-mime.
#include "platform/shell/DesktopEntry.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/ImageList.h"

#include <memory>
#include <string>
#include <vector>

namespace kf::links::email {

constexpr int IDC_MAIL_PROGRAMS = 1001;
constexpr const char* kMailtoType = "x-scheme-handler/mailto";

class MailProgramChooser final : public kf::ui::Dialog {
public:
    explicit MailProgramChooser(std::string title);
    ~MailProgramChooser() override;

    // The desktop file ids listed, in their order.
    const std::vector<std::string>& ids() const { return m_ids; }

protected:
    bool onInitDialog() override;
    void onCommand(int id, int code) override;
    LRESULT onUserMessage(unsigned message, WPARAM wParam, LPARAM lParam) override;
    void onDestroy() override;

private:
    void selectId(const std::string& id);

    std::vector<kf::shell::DesktopEntry> m_entries;
    std::vector<std::string> m_ids;
    kf::ui::ImageList m_icons;
    struct Query;
    std::shared_ptr<Query> m_query;
};

} // namespace kf::links::email
