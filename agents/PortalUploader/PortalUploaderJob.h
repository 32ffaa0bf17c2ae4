#pragma once
// PortalUploaderJob: one run of the SharePoint agent: reads the job file and the settings of the key it
// names, advances the configuration's document counter, has the upload class send every file, and after
// a complete success deletes the files sent and the job file. Every step goes to the job log of the link
// log; every run ends with the result line and the log viewer.
#include "agents/PortalUploader/SharepointIntegrator.h"
#include "shared/LinkLog.h"

#include <memory>
#include <string>
#include <vector>

namespace kf::registry {
class Key;
}

namespace kf::agents {

// The status of a job (the result line's Status; 0 also decides its success field).
constexpr int kPortalDone = 0;        // every file uploaded
constexpr int kPortalNoJobFile = 1;   // no job file, or one that cannot be read or is refused
constexpr int kPortalBadSettings = 2; // no file, no or unreadable settings key, a missing setting, invalid parameters
constexpr int kPortalBadScheme = 3;   // sp_FType outside 0 to 4
// Any other status is the upload's error code: an HTTP status, or 10000 + the transfer library's code.

class PortalUploaderJob {
public:
    // log: the link log the job writes to; integrator: the upload class (a test gives one with its own
    // clock and user name).
    PortalUploaderJob(LinkLog& log, std::unique_ptr<SharepointIntegrator> integrator);
    explicit PortalUploaderJob(LinkLog& log);
    ~PortalUploaderJob();

    // Runs the whole job and answers its status.
    int run(const std::string& jobFile);

    const std::string& JobLogName() const { return m_jobLogName; }
    SharepointIntegrator& integrator() { return *m_integrator; }

private:
    int readSettingsAndSend();
    // Reads sp_FCount and writes it back advanced by the job's files, under the configuration's lock.
    bool advanceCounter(kf::registry::Key& key);
    int SendFiles();
    void LogLine(std::string_view text);
    void LogResult(int status);
    int end(int status);

    LinkLog& m_log;
    std::unique_ptr<SharepointIntegrator> m_integrator;
    std::string m_jobLogName;
    std::string m_key;
    std::vector<std::string> m_files;
    bool m_verbose = true;
    std::string m_user;       // for the result line
    std::uint64_t m_firstSequence = 0;
    std::string m_extension;  // of the last file
};

} // namespace kf::agents
