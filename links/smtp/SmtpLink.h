#pragma once
// The SMTP link, "SMTP": a framework link that writes a job file and starts RelayAgent, which mails the
// job's files through the SMTP server of the configuration's settings. It checks no host program's
// version: the link and every program that loads it are built and installed together, and Linux programs
// carry no version resource, so no host can be older than the link.
//
// Per-configuration values in the configuration's link profile key (written by its page; read by the
// agent): smtpHost, smtpPort (decimal text), smtpUser, smtpPassword (a stored password), smtpWIA (DWORD),
// smtpSMTPS (DWORD), smtpEmailTo, smtpEmailFrom, smtpEmailLimit (megabytes, decimal text); read by the
// agent only: smtpEmailSubject, smtpEmailMessage, smtpTimeout (seconds), and the peer checks smtpCAFile
// and smtpPinnedKey (texts).
#include "links/framework/LinkBase.h"

namespace kf::links {

struct SmtpLinkTraits {
    static constexpr const char* name = "SMTP";
    static constexpr const char* extensions = "BMP,TIF,JPG,PDF,SPDF,IPDF,TXT,RTF,DOC,CSV,XLS,PNG,GIF,JP2";
    static constexpr const char* subkey = "\\SMTP Link";
    static constexpr const char* agent = "RelayAgent";
    static constexpr const char* jobFilePrefix = "kfSP_";
    static constexpr auto jobFileLayout = JobFileLayout::Upload;
    static constexpr const char* resourceModule = "SMTP";
    static constexpr unsigned icon = 201; // the library's link icon, its first
    static constexpr unsigned agentNotFoundText = 1001;
    static constexpr unsigned agentNotFoundCaption = 1002;
    static constexpr ULONG typeFlags = 0x1000F004;
    static constexpr CLSID propertiesPage = makeGuid("DA77304A-DC87-472C-AAC9-D8D09A070FCB");
    static constexpr CLSID configurationPage = makeGuid("89C59084-5B3B-4CDF-84EE-448D1FE3C492");
    static constexpr auto variant = LinkVariant::Current;
    static constexpr bool keepsLogLocation = false; // its key is created and left empty
    static constexpr const char* logHelperText = "";
    static constexpr const char* successText = "";
    static constexpr const char* failureText = "";
    static constexpr CLSID clsid = makeGuid("DFE8BA6C-574D-492D-A780-12CEFAD96505");
    static constexpr GUID appId = makeGuid("4C555D39-958F-4D33-BB99-013FC31B997B");
    static constexpr const char* appName = "SMTP";
    static constexpr const char* progId = "TrvKF4.SMTPWizard.1";
    static constexpr const char* versionIndependentProgId = "TrvKF4.SMTPWizard";
    static constexpr const char* description = "SMTPWizard Class";
};

} // namespace kf::links
