#pragma once
// LinkUtil: the abstract base of a framework link: the four operations a link definition provides, and
// the utilities every link shares (icon, agent launch, link by name, settings keys).
#include "interfaces/IPictavoLink.h"
#include "links/framework/LinkDescription.h"

#include <filesystem>
#include <string>

namespace kf::links {

// Link ids run from this base: id 64000 + i names entry i.
constexpr ULONG kFrameworkLinkIdBase = 64000;

class LinkUtil {
public:
    explicit LinkUtil(LinkDescription description);
    virtual ~LinkUtil() = default;
    LinkUtil(const LinkUtil&) = delete;
    LinkUtil& operator=(const LinkUtil&) = delete;

    // The preferred scan settings of link index; no framework link has any (E_NOTIMPL).
    virtual HRESULT GetPreferencesAt(std::size_t index, _KFPREFCONFIG* prefs);
    // Puts the link's entries into the table, each once; S_OK.
    virtual HRESULT DefineLinks() = 0;
    virtual std::size_t GetLinkCount() const = 0;
    virtual std::string GetLinkNameAt(std::size_t index) const = 0;

    const LinkDescription& description() const { return m_description; }

    // True when the file is larger than maxBytes (its 64-bit size); a size that cannot be read is not
    // too big (the agent reports the file).
    static bool IsFileTooBig(const std::filesystem::path& path, std::uint64_t maxBytes);
    // True when path names an existing regular file.
    static bool FileExists(const std::filesystem::path& path);
    // The picture of a module's icon resource; E_FAIL when the module has no such picture.
    static HRESULT IconToPicture(const std::string& module, unsigned icon, IPicture** picture);
    // Starts the link's agent, "<programs>/Links/<agent>", with the job file as its one argument, and does
    // not wait for it. An agent that is missing or not executable shows the link's agent-not-found box
    // (no owner) and answers E_FAIL; any other failure to start answers its own HRESULT.
    HRESULT LaunchAgent(const std::filesystem::path& jobFile) const;
    // The result of GetPreferencesAt for the last link whose upper-cased name the upper-cased name
    // contains; E_NOTIMPL when none does.
    HRESULT FindLinkByName(std::string_view name, _KFPREFCONFIG* prefs);
    // The link's global settings key: the broker's storage container + the subkey. E_UNEXPECTED when pUnk
    // is not the broker; the container's failure passes through.
    HRESULT GetSettingsKey(IUnknown* pUnk, std::string& key) const;
    // The key for a destination signature "{engine}{link}{name}": the container of the engine named by
    // the signature's first class id + subkey + "\E\L". E_UNEXPECTED when that class id cannot be
    // parsed or created; the engine's failure passes through.
    static HRESULT ClsidToRegistryKey(std::string_view signature, std::string& key, std::string_view subkey);

private:
    LinkDescription m_description;
};

} // namespace kf::links
