#pragma once
// The colour chooser (ChooseColor), shown by the process's colour presenter; the caller waits.
#include "platform/ui/Geometry.h"
#include "platform/ui/Window.h"

#include <array>

namespace kf::ui {

constexpr unsigned CC_RGBINIT = 0x01;
constexpr unsigned CC_FULLOPEN = 0x02;
constexpr unsigned CC_PREVENTFULLOPEN = 0x04;

// True when the user chose a colour: colour holds it. customColours are shown and kept as the user left
// them. With CC_RGBINIT the chooser starts at colour.
bool chooseColor(const Window& owner, COLORREF& colour, std::array<COLORREF, 16>& customColours, unsigned flags);

} // namespace kf::ui
