/*
 * Runs a modal colour dialog on the GUI thread and hands the result back through the caller's
 * references. The request carries a pointer to the caller's palette, so the presenter reads and
 * updates that array in place.
 */
#include "platform/ui/ColourChooser.h"

#include "platform/ui/GuiThread.h"
#include "platform/ui/Presenters.h"
#include "platform/ui/detail/ImageImpl.h"
#include "platform/ui/detail/WindowRef.h"

#include <QColorDialog>

namespace kf::ui {

bool chooseColor(const Window& owner, COLORREF& colour, std::array<COLORREF, 16>& customColours, unsigned flags)
{
    ColourRequest request;
    request.owner = owner;
    request.initial = (flags & CC_RGBINIT) ? colour : RGB(0, 0, 0);
    request.customColours = &customColours;
    request.flags = flags;
    const auto chosen = onGuiThread([&] { return colourPresenter().choose(request); });
    if (!chosen) return false;
    // Clears the top byte so the result is a plain 0x00BBGGRR value: 0x01FF8000 would become
    // 0x00FF8000.
    colour = *chosen & 0x00FFFFFFu;
    return true;
}

namespace detail {

// The real colour dialog.
class QtColourPresenter final : public ColourPresenter {
public:
    std::optional<COLORREF> choose(const ColourRequest& request) override
    {
        // Qt keeps custom colours per process, not per dialog, so they are loaded before the
        // dialog is built.
        if (request.customColours)
            for (int i = 0; i < 16; ++i) QColorDialog::setCustomColor(i, toQColor((*request.customColours)[static_cast<std::size_t>(i)]));
        QColorDialog dialog(toQColor(request.initial), widgetOf(request.owner));
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        if (request.customColours)
            for (int i = 0; i < 16; ++i) (*request.customColours)[static_cast<std::size_t>(i)] = fromQColor(QColorDialog::customColor(i));
        return fromQColor(dialog.selectedColor());
    }
};

ColourPresenter& defaultColourPresenter()
{
    // Built on the first call and kept until the process ends, so the reference stays valid.
    static QtColourPresenter presenter;
    return presenter;
}

} // namespace detail

} // namespace kf::ui
