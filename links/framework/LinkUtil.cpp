/*
 * Gives links their shared services: file checks, the icon picture, starting the agent and
 * building settings key paths. Construction only stores the description; the link table is filled
 * on demand through the virtual DefineLinks, when a lookup by name finds it empty. The agent's
 * file name, its error texts and the settings subkey come from that description, while the static
 * helpers use none of it. Both key builders only compose a path from a storage container; neither
 * opens or creates the registry key.
 */
#include "links/framework/LinkUtil.h"

#include "interfaces/ILinkBroker.h"
#include "interfaces/ILinkManagement.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/com/PictureObject.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/shell/Launch.h"
#include "platform/ui/Image.h"
#include "platform/ui/MessageBox.h"
#include "shared/ResourceMessageBox.h"

namespace kf::links {
namespace fs = std::filesystem;

LinkUtil::LinkUtil(LinkDescription description) : m_description(std::move(description)) {}

HRESULT LinkUtil::GetPreferencesAt(std::size_t, _KFPREFCONFIG*) { return E_NOTIMPL; }

bool LinkUtil::FileExists(const fs::path& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

HRESULT LinkUtil::IconToPicture(const std::string& module, unsigned icon, IPicture** picture)
{
    if (!picture) return E_POINTER;
    *picture = nullptr;
    // Icon id 0 gives the null image and so ends in E_FAIL, with *picture already null for the
    // caller.
    const kf::ui::Image image = icon ? kf::ui::Image::resource(module, icon) : kf::ui::Image();
    if (image.isNull()) return E_FAIL;
    PictureBits bits = image.toPictureBits();
    *picture = kf::com::createPicture(std::move(bits), PICTYPE_ICON).detach();
    return S_OK;
}

bool LinkUtil::IsFileTooBig(const fs::path& path, std::uint64_t maxBytes)
{
    std::error_code ec;
    // On failure file_size returns the largest uintmax_t, so without the test of ec an unreadable
    // file would count as too big.
    const std::uintmax_t size = fs::file_size(path, ec);
    return !ec && size > maxBytes;
}

HRESULT LinkUtil::LaunchAgent(const fs::path& jobFile) const
{
    const fs::path agent = kf::core::folderPath(kf::core::Folder::InstallPrograms) / "Links" / m_description.agent;
    auto notFound = [&] {
        kf::core::logError("the agent " + agent.string() + " of " + m_description.name + " is missing or not a program");
        kf::shared::ShowResourceMessageBox(kf::ui::Window(), m_description.agentNotFoundText, m_description.agentNotFoundCaption,
                                           kf::ui::MB_OK);
        return E_FAIL;
    };
    std::error_code ec;
    const fs::perms perms = fs::status(agent, ec).permissions();
    constexpr fs::perms kExecutable = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    // The status of a missing file carries perms::unknown, which has the execute bits set, so the
    // permission test alone would let it through; FileExists has to be tested as well.
    if (m_description.agent.empty() || !FileExists(agent) || (perms & kExecutable) == fs::perms::none) return notFound();
    // An argument vector: the paths reach the agent byte for byte, whatever blanks or quotes they hold.
    const HRESULT hr = kf::shell::startDetached({agent.string(), jobFile.string()});
    // The file can still vanish between the checks above and the start; that case gets the same
    // box.
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return notFound();
    return hr;
}

HRESULT LinkUtil::FindLinkByName(std::string_view name, _KFPREFCONFIG* prefs)
{
    if (GetLinkCount() == 0) {
        const HRESULT hr = DefineLinks();
        if (FAILED(hr)) return hr;
    }
    // The link's name is sought inside the given name, not the reverse: "My Email link" finds a
    // link named "Email". The loop has no break, so a later match replaces an earlier one.
    const std::string wanted = kf::core::toUpper(name);
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < GetLinkCount(); ++i)
        if (wanted.find(kf::core::toUpper(GetLinkNameAt(i))) != std::string::npos) found = i;
    return found ? GetPreferencesAt(*found, prefs) : E_NOTIMPL;
}

HRESULT LinkUtil::GetSettingsKey(IUnknown* pUnk, std::string& key) const
{
    ComPtr<ILinkManagement> management;
    if (!pUnk || FAILED(pUnk->QueryInterface(ILinkManagement::iid, management.putVoid())) || !management) return E_UNEXPECTED;
    BSTR container;
    const HRESULT hr = management->GetStorageContainer(&container);
    if (FAILED(hr)) return hr;
    key = container + m_description.subkey;
    return S_OK;
}

HRESULT LinkUtil::ClsidToRegistryKey(std::string_view signature, std::string& key, std::string_view subkey)
{
    const std::size_t close = signature.find('}');
    if (close == std::string_view::npos) return E_UNEXPECTED;
    const auto engine = GUID::parse(signature.substr(0, close + 1));
    if (!engine) return E_UNEXPECTED;
    ComPtr<ILinkBroker> broker;
    if (FAILED(CoCreateInstance(*engine, nullptr, CLSCTX_ALL, IID_ILinkBroker, broker.putVoid())) || !broker) return E_UNEXPECTED;
    BSTR container;
    const HRESULT hr = broker->GetStorageContainer(&container);
    if (FAILED(hr)) return hr;
    // The last group is cut off, then each "{" becomes "\" and each "}" is dropped: "{E}{L}{N}" is
    // cut to "{E}{L}" and gives "\E\L".
    std::string path;
    for (const char c : signature.substr(0, signature.rfind('{'))) {
        if (c == '{') path += '\\';
        else if (c != '}') path += c;
    }
    key = container + std::string(subkey) + path;
    return hr;
}

} // namespace kf::links
