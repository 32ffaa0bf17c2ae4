#pragma once
// Faults planted for tests, as the virtual scanner has them: a script file named by the environment
// variable KF_OCRSDK_FAULTS, read when the engine starts. One fault per line ('#' starts a comment):
//   call ENTRY N CODE     the N-th call (from 1) of the entry point answers CODE (hexadecimal with 0x)
//   hang K                the K-th page handed to recognition (from 1) never comes back
//   abort K               the K-th page handed to recognition ends the process (abort)
//   scratch FOLDER        creating a document fails while FOLDER does not exist
// Without the variable nothing is planted.
#include "interfaces/RecApi.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kf::ocrsdk {

class FaultScript {
public:
    static FaultScript& instance();

    // Reads the script named by KF_OCRSDK_FAULTS (forgetting the previous one and every count).
    void reload();
    // Counts a call of the entry point; the planted code when this call is the planted one.
    std::optional<RECERR> callAnswer(const std::string& entry);
    enum class PageFault { None, Hang, Abort };
    // Counts a page handed to recognition; what is planted for it.
    PageFault nextPage();
    // Throws EngineError(REC_ERR_FILE) while the planted scratch folder is missing.
    void checkScratchFolder() const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::pair<int, RECERR>> m_calls;   // entry -> (call number, code)
    std::map<std::string, int> m_counts;
    int m_hangPage = 0, m_abortPage = 0, m_pages = 0;
    std::filesystem::path m_scratch;
};

} // namespace kf::ocrsdk
