/*
 * Holds the planted faults and counts events against them. reload() parses the script and restarts
 * the counts; afterwards callAnswer() and nextPage() each advance a counter and report a fault
 * when it reaches the planted number. They only report, leaving the caller to act, and one mutex
 * covers script and counters.
 */
#include "outside/ocrsdk/FaultScript.h"

#include "outside/ocrsdk/EngineError.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kf::ocrsdk {

FaultScript& FaultScript::instance()
{
    static FaultScript script;
    return script;
}

void FaultScript::reload()
{
    std::lock_guard lock(m_mutex);
    m_calls.clear();
    m_counts.clear();
    m_hangPage = m_abortPage = m_pages = 0;
    m_scratch.clear();
    const char* file = std::getenv("KF_OCRSDK_FAULTS");
    if (!file || !*file) return;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string kind;
        if (!(words >> kind)) continue;
        if (kind == "call") {
            std::string entry, code;
            int n = 0;
            // Base 0 lets the prefix decide: 0x10 is 16 and 10 is ten. A later line for the same
            // entry replaces the earlier one.
            if (words >> entry >> n >> code) m_calls[entry] = {n, static_cast<RECERR>(std::stoul(code, nullptr, 0))};
        } else if (kind == "hang") {
            words >> m_hangPage;
        } else if (kind == "abort") {
            words >> m_abortPage;
        } else if (kind == "scratch") {
            std::string folder;
            // Takes the rest of the line, so a folder name may contain spaces.
            std::getline(words >> std::ws, folder);
            m_scratch = folder;
        }
    }
}

std::optional<RECERR> FaultScript::callAnswer(const std::string& entry)
{
    std::lock_guard lock(m_mutex);
    const auto planted = m_calls.find(entry);
    if (planted == m_calls.end()) return std::nullopt;
    // Equality makes the fault fire once: with N = 2, calls one and three pass.
    if (++m_counts[entry] != planted->second.first) return std::nullopt;
    return planted->second.second;
}

FaultScript::PageFault FaultScript::nextPage()
{
    std::lock_guard lock(m_mutex);
    ++m_pages;
    // Counting starts at 1, so an unplanted 0 never matches.
    if (m_pages == m_hangPage) return PageFault::Hang;
    if (m_pages == m_abortPage) return PageFault::Abort;
    return PageFault::None;
}

void FaultScript::checkScratchFolder() const
{
    std::lock_guard lock(m_mutex);
    std::error_code ec;
    if (!m_scratch.empty() && !std::filesystem::is_directory(m_scratch, ec))
        throw EngineError(REC_ERR_FILE, "the scratch folder " + m_scratch.string() + " is missing");
}

} // namespace kf::ocrsdk
