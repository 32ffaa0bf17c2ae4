/*
 * Loads both strings through LoadResourceString before showing the box, so an id missing from the
 * table shows as "NULL".
 */
#include "shared/ResourceMessageBox.h"

#include "platform/ui/MessageBox.h"
#include "shared/ResourceStrings.h"

namespace kf::shared {

int ShowResourceMessageBox(const kf::ui::Window& owner, unsigned textId, unsigned captionId, unsigned style)
{
    return kf::ui::messageBox(owner, LoadResourceString(textId), LoadResourceString(captionId), style);
}

} // namespace kf::shared
