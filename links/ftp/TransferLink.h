#pragma once
// The secure FTP link, "FTP Transfer": a framework link that writes a counted job file and starts
// TransferAgent, which uploads the job's files by FTP, FTPS or SFTP with the configuration's settings.
//
// Per-configuration values in the configuration's link profile key (written by its page; read by the
// agent): ftpProtocol (DWORD 1 FTP, 2 SFTP, 3 FTPS), ftpHost, ftpPort (decimal text), ftpUser,
// ftpPassword (a stored password), ftpFolder, ftpPassive (DWORD), and the peer checks ftpCAFile,
// ftpPinnedKey, ftpHostKey (texts) and ftpAllowClearData (DWORD, absent = 0).
#include "links/framework/LinkBase.h"

namespace kf::links {

struct TransferLinkTraits {
    static constexpr const char* name = "FTP Transfer";
    static constexpr const char* extensions = "BMP,TIF,GIF,PNG,JPG,JP2,TXT,DOC,CSV,PDF,SPDF,IPDF,XLS,RTF";
    static constexpr const char* subkey = "\\KF4 Secure FTP Link";
    static constexpr const char* agent = "TransferAgent";
    static constexpr const char* jobFilePrefix = "kfSFTP_";
    static constexpr auto jobFileLayout = JobFileLayout::CountedUpload;
    static constexpr const char* resourceModule = "TransferLink";
    static constexpr unsigned icon = 201; // the library's link icon
    static constexpr unsigned agentNotFoundText = 1001;
    static constexpr unsigned agentNotFoundCaption = 1002;
    static constexpr ULONG typeFlags = 0x1000F009;
    static constexpr CLSID propertiesPage = makeGuid("0E260DD0-DF41-4CEE-B48D-1AD848D0A324");
    static constexpr CLSID configurationPage = makeGuid("7E995E6C-48DF-430B-BDCB-873AA4E8CBE3");
    static constexpr auto variant = LinkVariant::Current;
    static constexpr bool keepsLogLocation = false; // its key is created and left empty
    static constexpr const char* logHelperText = "";
    static constexpr const char* successText = "";
    static constexpr const char* failureText = "";
    static constexpr CLSID clsid = makeGuid("57CC9CAC-13B8-4776-A1A2-F2FF75FCBDD6");
    static constexpr GUID appId = makeGuid("E156AB8E-6DD5-42BA-812E-C014ABFD3CB0");
    static constexpr const char* appName = "TransferLink";
    static constexpr const char* progId = "TrvKF4.TransferLinkWizard.1";
    static constexpr const char* versionIndependentProgId = "TrvKF4.TransferLinkWizard";
    static constexpr const char* description = "TransferLinkWizard Class";
};

} // namespace kf::links
