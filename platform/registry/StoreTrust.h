#pragma once
// Who may change a store: a file is trusted when it, and every folder and link on the way to it from "/",
// belongs to a trusted account and no group or other account may write it. Only then can nobody else
// replace the file, or a folder above it, between the check and the open.
#include <filesystem>
#include <string>
#include <vector>

namespace kf::registry {

struct StoreTrust {
    std::vector<unsigned> owners;   // accounts that may own the file and the folders above it
    // When set: a root-owned sticky folder that others may write (/tmp) is passed on the way to this folder,
    // never at or below it.
    std::filesystem::path stickyPassedAbove;
};

// The rule for the machine's store: root's alone; with KEYFOLD_ROOT (tests and demos without root) root's
// or this user's, and a sticky shared temp folder above the root is passed.
StoreTrust machineStoreTrust();

// Empty when path (absolute) is trusted by the rule, else why not, naming the step. The last step must be a
// regular file or a folder; a missing step is refused. Links are followed (at most 40), each checked too.
std::string whyStoreIsNotTrusted(const std::filesystem::path& path, const StoreTrust& trust);

} // namespace kf::registry
