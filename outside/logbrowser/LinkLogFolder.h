#pragma once
// The link log's folders as the log browser lists them: below the log root one folder per link, named in
// its ".sig" file, holding the job logs of the link's last jobs, each named by the stamp of its start.
// Listing only reads.
#include <filesystem>
#include <string>
#include <vector>

namespace kf::logbrowser {

struct LinkFolder {
    std::string name;              // the link's name from ".sig"; the folder's name when that cannot be read
    std::filesystem::path folder;
    std::string newestStamp;       // the stamp of its newest job log; empty when it has none
};

struct JobLogFile {
    std::string stamp;             // "YYYY_MM_DD hh_mm_ss.mmm", the start of the job
    std::filesystem::path file;
};

// The link folders below the log root, ordered by name without regard to case. Empty when the root does
// not exist (no link has written a log yet).
std::vector<LinkFolder> listLinkFolders(const std::filesystem::path& logRoot);
// The job logs of one link folder, newest first: the regular files named "<stamp>.log". Other files of the
// folder (".sig", notes) are not job logs.
std::vector<JobLogFile> listJobLogs(const std::filesystem::path& linkFolder);
// The link whose newest job log is the newest of all, as an index of links; -1 when none has a job log.
int linkWithNewestJob(const std::vector<LinkFolder>& links);

} // namespace kf::logbrowser
