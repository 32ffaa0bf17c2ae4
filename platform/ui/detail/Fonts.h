#pragma once
// Private to the kit: fonts of templates and drawing code as Qt fonts.
#include "platform/ui/DialogTemplate.h"

#include <QFont>

namespace kf::ui::detail {

// The installed family that stands in for a face the system's dialogs name.
QString installedFamily(const std::string& face);
QFont toQFont(const FontSpec& spec);

} // namespace kf::ui::detail
