#pragma once
// ConfigurationEditorHost: what the configuration editor reaches of the button page that runs it. The
// button page implements it; the editor changes the page's configuration list only through it.
#include "interfaces/IKeyfoldConfig.h"
#include "interfaces/LinkCacheRecord.h"
#include "platform/com/ComPtr.h"
#include "platform/ui/Window.h"

#include <string>
#include <vector>

namespace kf::config {

// How the configuration editor is opened: Edit... or a double-click, New..., or Copy...
enum class ConfigurationEditMode { Edit, New, Copy };

class ConfigurationEditorHost {
public:
    // The page's window: owner of the sheet and of the editor's message boxes.
    virtual kf::ui::Window editorOwner() const = 0;
    // The page's settings store (ConfigStore); null when the page has none.
    virtual IKeyfoldConfig* configStore() const = 0;
    // The first object the page's own frame gave it (the tray program's object); null when none.
    virtual IUnknown* frameObject() const = 0;
    // The flags of the button's event profile.
    virtual DWORD eventFlags() const = 0;
    // The link entries of the chosen destinations, in list order.
    virtual std::vector<LinkCacheRecord> chosenDestinations() const = 0;

    // The configurations in list order (Configurations). Entries marked KFCNFGFLAG_REMOVE are deleted
    // ones the list keeps until the page applies.
    virtual const std::vector<_KFCONFIG>& configurations() const = 0;
    // The Configurations index of the selected row (ConfigurationRow); -1 when none is selected.
    virtual int selectedConfigurationIndex() const = 0;
    // The configurations made since the page was last applied (CreatedConfigurations), by Configurations
    // index: the page's undo deletes exactly those, found by their key names.
    virtual void addCreatedConfiguration(int index) = 0;
    virtual void removeCreatedConfiguration(int index) = 0;

    // Appends the configuration, gives it a row (the first filler row, else a new one), makes that row
    // the selected one and answers its Configurations index.
    virtual int addConfiguration(const _KFCONFIG& config) = 0;
    // Replaces the entry and redraws its row from it (kind, lock); Delete follows the lock.
    virtual void updateConfiguration(int index, const _KFCONFIG& config) = 0;
    // Removes a discarded entry and its row; the configuration at selectIndex (a Configurations index
    // before the removal; -1 for none) becomes the selected one again.
    virtual void discardConfiguration(int index, int selectIndex) = 0;
    // Repaints the configuration list (its summaries read LucentaConfigByKey).
    virtual void repaintConfigurations() = 0;
    // Marks the page dirty, so that its Apply writes the button's event with the selected configuration.
    virtual void markEventDirty() = 0;
    // Remembers how the editor was last opened (the list draws a double-clicked row differently).
    virtual void setOpenedByDoubleClick(bool byDoubleClick) = 0;

protected:
    ~ConfigurationEditorHost() = default;
};

} // namespace kf::config
