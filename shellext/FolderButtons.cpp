// The devices of the device service and their buttons that send scans to the folder link.
#include "shellext/Kf4FolderVerb.h"

#include "interfaces/IHardwareStatus.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Text.h"
#include "platform/registry/Registry.h"
#include "settings/ProductKey.h"
#include "shellext/RegistryText.h"

#include <cstdio>
#include <cstdlib>

namespace kf::shellext {

namespace {

constexpr std::size_t kTextBytes = 9999;
constexpr std::size_t kLinkExBytes = 9999999;
constexpr std::size_t kMaxName = 9998;

// The folder link's class (FolderCopy) id without braces, upper case: its mark in a Link text.
constexpr CLSID kFolderLinkClass = makeGuid("9EF5673A-1BA9-434D-9D2D-0245F979F705");
std::string folderLinkMark() { return kf::core::toUpper(kFolderLinkClass.toString().substr(1, 36)); }

std::string ReadEventName(const kf::registry::Key& event)
{
    return readRegistryText(event, "Name", kTextBytes).value_or(std::string()).substr(0, kMaxName);
}

} // namespace

void CKf4FolderVerb::LoadDevices()
{
    // A device service that is missing or fails leaves the devices read so far.
    try {
        registerHardwareStatusRemoting();
        ComPtr<IHardwareStatus> status;
        if (FAILED(CoCreateInstance(CLSID_HardwareStatus, nullptr, CLSCTX_LOCAL_SERVER, IID_IHardwareStatus, status.putVoid())))
            return;
        LONG count = 0;
        if (FAILED(status->Count(&count))) return;
        for (LONG i = 0; i < count; ++i) {
            BSTR hw, host, name, shortName;
            LONG address = 0, flags = 0;
            if (FAILED(status->RetrieveHardwareInfo(i, &hw, &host, &name, &shortName, &address, &flags))) return;
            m_devices.push_back(FolderDevice{name, {}, {}});
        }
    } catch (...) {
    }
}

void CKf4FolderVerb::FindFolderButtons()
{
    const std::string mark = folderLinkMark();
    const auto namesFolderLink = [&](const std::optional<std::string>& text) {
        return text && kf::core::toUpper(*text).find(mark) != std::string::npos;
    };
    for (FolderDevice& device : m_devices) {
        try {
            const auto events = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, kf::settings::productPath(device.name, "EventProfiles"));
            if (!events) continue;
            for (const std::string& key : events->subkeyNames()) {
                if (key.size() > kMaxName) continue;
                const auto event = kf::registry::Key::tryOpen(events->handle(), key);
                if (!event) continue;
                const auto link = readRegistryText(*event, "Link", kTextBytes);
                if (!link) continue;
                // LinkEx is read only when Link exists and names another link.
                if (!namesFolderLink(link) && !namesFolderLink(readRegistryText(*event, "LinkEx", kLinkExBytes))) continue;
                device.buttonKeys.push_back(key);
                device.buttonNames.push_back(ReadEventName(*event));
            }
        } catch (...) {
            // A device whose keys cannot be read has the buttons found so far.
        }
    }
}

std::string CKf4FolderVerb::ButtonItemText(std::size_t d, std::size_t b) const
{
    const std::string& key = m_devices[d].buttonKeys[b];
    const std::string& name = m_devices[d].buttonNames[b];
    // The function keys F1 to F99: "n: name " (with its trailing blank), or "n: key" without a name.
    if ((key.size() == 2 || key.size() == 3) && key[0] == 'F') {
        const int n = std::atoi(key.c_str() + 1);
        if (n != 0) return name.empty() ? std::to_string(n) + ": " + key : std::to_string(n) + ": " + name + " ";
    }
    if (!name.empty() && !kf::core::equalsNoCase(name, key)) return name + " (" + key + " Button)";
    return key;
}

} // namespace kf::shellext
