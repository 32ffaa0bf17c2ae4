#pragma once
// LinkTransfer: what a link that makes its own transfer is handed in place of the job file and the agent
// start. A traits type states such a transfer with
//
//     static HRESULT transfer(kf::links::LinkTransfer& transfer);
//
// By then the framework has defined the link's table, checked the id and walked the broker's document
// list; a walk that could not start never reaches the transfer. The transfer answers ExecuteTransfer's
// result and, in the older variant, sets the count of the job log's result line.
#include "interfaces/ILinkManagement.h"
#include "shared/LinkLog.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kf::links {

struct LinkTransfer {
    std::size_t index = 0;                // the link's entry in the table
    ILinkManagement& management;          // the broker that invoked the link
    std::string settingsKey;              // the link's global settings key below HKEY_CURRENT_USER; empty without one
    std::string configurationKey;         // the invocation's link profile key; empty without one
    std::vector<std::string> files;       // the job's documents as the broker gave them, in its order
    kf::agents::LinkLog* log = nullptr;   // older variant: the job log; null in the current variant
    std::string jobLogName;
    int fileCount = 0;                    // the result line's count; starts as the number of files

    // Writes a line into the job log when the link keeps one.
    void logLine(std::string_view text) const
    {
        if (log) log->WriteLine(jobLogName, text);
    }
};

using OwnTransfer = HRESULT (*)(LinkTransfer&);

} // namespace kf::links
