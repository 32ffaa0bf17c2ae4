#pragma once
// PageDialog: one HTML page from a local file, shown modally in a text browser (the way help pages are
// shown). A link whose target is a page name (relative, no scheme) ends the dialog and hands that name to
// the caller, which decides whether and how to show it next; links into the page scroll to their anchor;
// links with a scheme (web, mail) do nothing.
#include "platform/ui/Dialog.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kf::ui {

class PageDialog final : public Dialog {
public:
    // width and height are the dialog's size in pixels.
    PageDialog(std::filesystem::path page, int width, int height);
    // The target of the page link the user followed; nothing when the dialog ended otherwise.
    const std::optional<std::string>& chosenPage() const { return m_chosen; }

protected:
    bool onInitDialog() override;

private:
    std::filesystem::path m_page;
    int m_width;
    int m_height;
    std::optional<std::string> m_chosen;
};

// Shows the page modally, owned by owner (a null handle for none), and answers the target of the page
// link the user followed; nothing when the page was closed or cannot be shown.
std::optional<std::string> showPageDialog(const Window& owner, const std::filesystem::path& page, int width, int height);

} // namespace kf::ui
