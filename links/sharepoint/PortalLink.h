#pragma once
// The SharePoint link, "SharePoint": a framework link that leaves out every file over 50 MB, writes a
// job file of the rest and starts PortalUploader, which uploads them into a document library.
//
// Per-configuration values in the configuration's link profile key (written by its page; read by the
// agent): sp_URL, sp_User, sp_Password (a stored password), sp_Folder, sp_FCount (decimal text),
// sp_FPrefix, sp_FType, sp_Warned, sp_Secure, sp_UseWia (DWORDs), sp_Verbose (DWORD, the agent only), and
// the peer checks sp_CAFile and sp_PinnedKey (texts).
#include "links/framework/LinkBase.h"

namespace kf::links {

struct PortalLinkTraits {
    static constexpr const char* name = "SharePoint";
    static constexpr const char* extensions = "BMP,TIF,GIF,PNG,JPG,JP2,TXT,DOC,CSV,PDF,SPDF,IPDF,XLS,RTF";
    static constexpr const char* subkey = "\\SharePoint";
    static constexpr const char* agent = "PortalUploader";
    static constexpr const char* jobFilePrefix = "kfSP_";
    static constexpr auto jobFileLayout = JobFileLayout::Upload;
    static constexpr const char* resourceModule = "PortalLink";
    static constexpr unsigned icon = 201; // the library's link icon
    static constexpr unsigned agentNotFoundText = 1001;
    static constexpr unsigned agentNotFoundCaption = 1002;
    // A file larger than 50 MB is left out, with string 115 in the process log.
    static constexpr std::uint64_t maxFileBytes = 52428800;
    static constexpr unsigned tooBigText = 115;
    static constexpr ULONG typeFlags = 0x1000F009;
    static constexpr CLSID propertiesPage = makeGuid("A6E1748E-DEF2-4FDA-88C1-72752D0492E8");
    static constexpr CLSID configurationPage = makeGuid("FC6A5522-B8E4-4C98-8B57-AA74912D36E2");
    static constexpr auto variant = LinkVariant::Current;
    static constexpr const char* logHelperText = "";
    static constexpr const char* successText = "";
    static constexpr const char* failureText = "";
    static constexpr CLSID clsid = makeGuid("0700F8A5-D0C6-45FE-B88D-4132FE165874");
    static constexpr GUID appId = makeGuid("DE11E388-F3A2-4EF6-91E3-5F0EE0E4410A");
    static constexpr const char* appName = "PortalLink";
    static constexpr const char* progId = "TrvKF4.PortalLinkWizard.1";
    static constexpr const char* versionIndependentProgId = "TrvKF4.PortalLinkWizard";
    static constexpr const char* description = "PortalLinkWizard Class";
};

} // namespace kf::links
