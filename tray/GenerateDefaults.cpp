// CExeModule::GenerateDefaults: walks the scanner templates and makes or upgrades each scanner's defaults.
#include "interfaces/IKeyfoldConfig.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/registry/Registry.h"
#include "settings/ProductKey.h"
#include "shared/OptionFlags.h"
#include "tray/DefaultProfiles.h"
#include "tray/ExeModule.h"
#include "tray/HALMutex.h"
#include "tray/ScannerDescriptions.h"
#include "tray/TrayOptions.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <memory>
#include <system_error>

namespace kf::tray {
namespace {

namespace fs = std::filesystem;
using kf::core::fieldText;

constexpr DWORD kProfilesLockWaitMs = 5000;

// The scanner templates of the folder: regular files ending ".kf" (any case), in name order.
std::vector<fs::path> scannerTemplates(const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code kind;
        if (!it->is_regular_file(kind)) continue;
        const std::string name = it->path().filename().string();
        if (name.size() > 3 && kf::core::equalsNoCase(std::string_view(name).substr(name.size() - 3), ".kf"))
            files.push_back(it->path());
    }
    if (error) kf::core::logWarning("the profile templates in " + folder.string() + " cannot be listed: " + error.message());
    std::sort(files.begin(), files.end());
    return files;
}

// Sets the one-shot value again, so that defaults that could not be made are made at the next run.
void keepRegenerateRequest(const std::string& hardware)
{
    std::string_view name = hardware;
    if (const auto hash = name.find('#'); hash != std::string_view::npos && hash > 0) name = name.substr(0, hash);
    try {
        if (auto key = kf::registry::Key::tryOpen(HKEY_LOCAL_MACHINE, kf::settings::productPath(name),
                                                  KEY_READ | KEY_WRITE))
            key->writeDword("RegenerateDefaults", 1);
    } catch (...) {
        kf::core::hresultFromCurrentException("keeping RegenerateDefaults");
    }
}

// The first destination of the list an event with these flags may move to; null when none fits.
const kf::settings::TemplateLink* replacementLink(const LinkList& links, _KFCNFGFLAG flags, DWORD mask, bool locking)
{
    struct Pair {
        _KFCNFGFLAG flag;
        DWORD type;
        DWORD otherType;
        bool needsMask;
    };
    constexpr Pair kPairs[] = {
        {KFCNFGFLAG_DOCS, 0xF005, 0, false},   {KFCNFGFLAG_IMAGES, 0xF001, 0, false},
        {KFCNFGFLAG_TEXT, 0xF002, 0, true},    {KFCNFGFLAG_PDF, 0xF006, 0, false},
        {KFCNFGFLAG_EMAIL, 0xF004, 0, false},  {KFCNFGFLAG_STORE, 0xF009, 0, false},
        {KFCNFGFLAG_STI, 0xF00A, 0, false},    {KFCNFGFLAG_COPY | KFCNFGFLAG_FAX, 0xF007, 0xF008, false},
    };
    for (const auto& link : links) {
        if (locking && !IsLinkSupported(link.Name)) continue;
        for (const Pair& pair : kPairs) {
            if (!(flags & pair.flag) || (pair.needsMask && mask == 0)) continue;
            if (link.LinkType == pair.type || (pair.otherType && link.LinkType == pair.otherType)) return &link;
        }
    }
    return nullptr;
}

bool linkListed(const LinkList& links, const std::string& id)
{
    return std::any_of(links.begin(), links.end(), [&](const auto& link) { return link.LkID == id; });
}

// The OCR format of a stored event fitted to what the engine makes now; true when it changed.
bool fitOcrFormat(_KFEVENT& event, DWORD mask)
{
    auto fallBack = [&](DWORD missing, DWORD other) {
        event.transfer &= ~missing;
        if (mask & other) {
            event.transfer |= other;
        } else {
            event.transfer &= ~KFTRANSFER_OCR;
            event.transfer |= KFTRANSFER_PDF;
        }
        return true;
    };
    if ((event.transfer & KFTRANSFER_IPDF) && !(mask & KFTRANSFER_IPDF)) return fallBack(KFTRANSFER_IPDF, KFTRANSFER_SPDF);
    if ((event.transfer & KFTRANSFER_SPDF) && !(mask & KFTRANSFER_SPDF)) return fallBack(KFTRANSFER_SPDF, KFTRANSFER_IPDF);
    return false;
}

class Generation {
public:
    Generation(IKeyfoldConfig& store, fs::path profiles, LinkList links, bool dynamicUpdate)
        : m_store(store), m_profiles(std::move(profiles)), m_links(std::move(links)), m_dynamicUpdate(dynamicUpdate)
    {
    }

    // A scanner with a template of its own.
    void scanner(const std::string& hardware)
    {
        LONG count = 0;
        if (FAILED(m_store.LoadEventInfo(hardware, &count))) count = 0;
        else if (count == 0) makeDefaults(hardware, false);
        else if (ShouldRegenerateDefaults(hardware)) makeDefaults(hardware, true);
        else upgrade(hardware, count);
    }

    // A scanner without a template of its own gets its defaults from the device template when it has no
    // events or asks for them again; events it has are left as they are, whoever made them. One exception:
    // a scanner whose only event is the panel event the template gave it while it reported no buttons, never
    // edited, gets its button events once its device reports buttons.
    void deviceScanner(const std::string& hardware, const kf::settings::DeviceDescription& device)
    {
        LONG count = 0;
        if (FAILED(m_store.LoadEventInfo(hardware, &count))) return;
        const bool requested = count != 0 && ShouldRegenerateDefaults(hardware);
        if (count != 0 && !requested && !outgrewPanelEvent(hardware, count, device)) return;
        m_device = &device;
        makeDefaults(hardware, requested);
        m_device = nullptr;
    }

private:
    // Whether the scanner's events (loaded, count of them) are the untouched panel event alone, its key
    // marked as the device template marks it, while the device now reports a button that can name an
    // event of its own. A button named as the panel event (event keys match without regard to case)
    // already has its event.
    bool outgrewPanelEvent(const std::string& hardware, LONG count, const kf::settings::DeviceDescription& device)
    {
        const bool hasNewButton = std::any_of(device.buttons.begin(), device.buttons.end(), [](const std::string& b) {
            return kf::settings::isUsableButtonName(b) && !kf::core::equalsNoCase(b, kf::settings::kPanelEventName);
        });
        if (count != 1 || !hasNewButton) return false;
        _KFEVENT event{};
        if (FAILED(m_store.GetEvent(0, &event)) || !kf::core::equalsNoCase(fieldText(event.keyname), kf::settings::kPanelEventName) ||
            (event.flags & KFCNFGFLAG_USEREDIT))
            return false;
        BSTR container;
        if (FAILED(m_store.GetLinkEngineContainer(hardware, &container))) return false;
        try {
            const auto key = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, container + "\\EventProfiles\\" + fieldText(event.keyname));
            return key && key->readDword(kf::settings::kPanelEventMark) == 1u;
        } catch (const std::exception& e) {
            kf::core::logWarning("the events of " + hardware + " are left as they are: " + e.what());
            return false;
        }
    }

    void makeDefaults(const std::string& hardware, bool requested)
    {
        WriteLog("  - Processing Defaults File\r\n");
        BSTR container;
        if (FAILED(m_store.GetLinkEngineContainer(hardware, &container))) return;
        const std::string root = "HKEY_CURRENT_USER\\" + container;
        BSTR custom;
        const std::string linkProfiles = SUCCEEDED(m_store.GetLinkCustomProfile(&custom)) ? "HKEY_CURRENT_USER\\" + custom : "";
        WriteLog("  - Regkey = %s\r\n", root.c_str());
        WriteLog("- GenerateDefaults eventcount = 0 \r\n");
        if (!GenerateScannerDefaults(m_profiles, root, linkProfiles, hardware, m_links, false, mailClient(), m_device)) {
            if (requested) keepRegenerateRequest(hardware);
            return;
        }
        if (!mailClient()()) storeMailEvents(hardware);
    }

    // Without a mail program, events that mail their pages also keep them in storage.
    void storeMailEvents(const std::string& hardware)
    {
        LONG count = 0;
        if (FAILED(m_store.LoadEventInfo(hardware, &count))) return;
        for (LONG index = 0; index < count; ++index) {
            _KFEVENT event{};
            if (FAILED(m_store.GetEvent(index, &event)) || !(event.flags & KFCNFGFLAG_EMAIL)) continue;
            if (!linkListed(m_links, fieldText(event.Link))) continue;
            event.flags |= KFCNFGFLAG_STORE;
            m_store.StoreEventInfo(hardware, &event);
        }
    }

    void upgrade(const std::string& hardware, LONG count)
    {
        const std::optional<DWORD> mask = GetOcrFormatMask();
        if (!mask) kf::core::logWarning("the OCR formats of " + hardware + "'s events are left as they are");
        const bool locking = kf::shared::IsProfileLockingEnabled();
        bool needsUpdate = false;
        for (LONG index = 0; index < count; ++index) {
            _KFEVENT event{};
            if (FAILED(m_store.GetEvent(index, &event))) continue;
            if (mask && fitOcrFormat(event, *mask)) m_store.StoreEventInfo(hardware, &event);
            if (!(event.flags & KFCNFGFLAG_USEREDIT)) needsUpdate = true;
            // Without a link list nothing is known about the destinations: the events keep theirs.
            if (!m_dynamicUpdate || m_links.empty() || linkListed(m_links, fieldText(event.Link))) continue;
            if (const auto* link = replacementLink(m_links, event.flags, mask.value_or(0), locking)) {
                kf::core::copyToField(event.Link, link->LkID);
            } else {
                event.transfer = 0;
                kf::core::copyToField(event.Link, kUnknownLinkId);
            }
            m_store.StoreEventInfo(hardware, &event);
        }
        if (needsUpdate) {
            WriteLog("  - Dynamic Update needed, check for upgrades\n");
            GenerateScannerDefaults(m_profiles, {}, {}, hardware, m_links, true, mailClient());
        }
    }

    // Whether an e-mail program is installed, asked of the desktop once per run (a run is short, and the
    // question starts a process).
    std::function<bool()> mailClient()
    {
        return [this] {
            if (!m_mailClientInstalled) m_mailClientInstalled = CExeModule::IsMailClientInstalled();
            return *m_mailClientInstalled;
        };
    }

    IKeyfoldConfig& m_store;
    const kf::settings::DeviceDescription* m_device = nullptr;  // of a scanner made from the device template
    std::optional<bool> m_mailClientInstalled;
    fs::path m_profiles;
    LinkList m_links;
    bool m_dynamicUpdate;
};

} // namespace

std::filesystem::path CExeModule::profilesFolder() const
{
    std::lock_guard lock(m_stateLock);
    return m_profilesFolder ? *m_profilesFolder : kf::core::folderPath(kf::core::Folder::Profiles);
}

void CExeModule::setProfilesFolder(std::filesystem::path folder)
{
    std::lock_guard lock(m_stateLock);
    m_profilesFolder = std::move(folder);
}

std::string CExeModule::defaultScannerName() const
{
    std::lock_guard lock(m_stateLock);
    return m_defaultScanner;
}

void CExeModule::setDefaultScannerName(std::string name)
{
    std::lock_guard lock(m_stateLock);
    m_defaultScanner = std::move(name);
}

bool CExeModule::GenerateDefaults(bool refresh, bool dynamicUpdate, const std::vector<ScannerUnit>& scanners)
{
    WriteLog("CExeModule::GenerateDefaults() START");
    {
        std::lock_guard oneAtATime(m_generateLock);
        auto mutex = std::make_unique<CHALMutex>("PROFILES");
        WriteLog("CExeModule::GenerateDefaults() CHALMutex\n");
        const bool created = mutex->Create();
        WriteLog("CExeModule::GenerateDefaults() pMut->Create\n");
        const bool locked = created && mutex->Lock(kProfilesLockWaitMs);
        if (created) WriteLog("CExeModule::GenerateDefaults() pMut->Lock\n");
        if (locked) {
            try {
                ComPtr<IKeyfoldConfig> store;
                const HRESULT hr =
                    CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IID_IKeyfoldConfig, store.putVoid());
                WriteLog("CExeModule::GenerateDefaults() pConfig.CoCreateInstance %08X\n", static_cast<unsigned>(hr));
                if (SUCCEEDED(hr) && store) {
                    const fs::path profiles = profilesFolder();
                    Generation generation(*store, profiles, readLinkList(*store, refresh), dynamicUpdate);
                    WriteLog("CExeModule::GenerateDefaults FindFirstFile: %s/*.kf \r\n", profiles.c_str());
                    for (const fs::path& file : scannerTemplates(profiles)) {
                        const std::string name = file.filename().string();
                        WriteLog("CExeModule::GenerateDefaults Find: %s \r\n", name.c_str());
                        const std::string hardware = file.stem().string();
                        WriteLog("- Checking configuration in %s\r\n", file.c_str());
                        WriteLog("  - Hardware name =  %s\r\n", hardware.c_str());
                        if (!isUsableHardwareName(hardware)) {
                            kf::core::logWarning("skipping the profile template \"" + name +
                                                 "\": its name cannot name a scanner");
                            continue;
                        }
                        generation.scanner(hardware);
                    }
                    // Scanners without a template of their own get theirs from what their device reports.
                    for (const ScannerUnit& unit : scanners) {
                        if (!isUsableHardwareName(unit.name) || !scannerTemplateFile(profiles, unit.name).empty()) continue;
                        const auto description = describeScanner(unit);
                        if (!description) continue;
                        WriteLog("- Checking configuration of %s from %s\r\n", unit.name.c_str(), kDeviceTemplateFile);
                        generation.deviceScanner(unit.name, *description);
                    }
                }
            } catch (...) {
                kf::core::hresultFromCurrentException("CExeModule::GenerateDefaults");
            }
            mutex->ReleaseAll();
            WriteLog("CExeModule::GenerateDefaults() pMut->Unlock\n");
        } else {
            kf::core::logWarning("the default profiles are not generated: another program holds Global\\PROFILES");
        }
        mutex.reset();
        WriteLog("CExeModule::GenerateDefaults() delete pMut\n");
        WriteLog("CExeModule::GenerateDefaults() END");
    }
    return true;
}

} // namespace kf::tray
