/*
 * Reads a description into tables keyed by operation and call number, then plays them back as the
 * operations come in. call() advances an operation's count and returns its scripted failure;
 * status() reads that count without advancing it, so call() has to come first for the same
 * operation. One mutex guards the counts and the journal writes.
 */
#include "outside/omnipage/StandInScript.h"

#include "platform/core/Files.h"
#include "platform/core/Log.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace kf::omnipage {

namespace {

std::mutex g_mutex;

[[noreturn]] void refuse(int line, const std::string& why)
{
    throw kf::core::HResultError(E_INVALIDARG, "description line " + std::to_string(line) + ": " + why);
}

// Takes decimal, 0x hex and, after a leading 0, octal, from INT32_MIN to UINT32_MAX. The upper
// half wraps to negative: 0x80004005 is 2147500037 and comes out as -2147467259, the same bits as
// a signed HRESULT.
long number(const std::string& text, int line)
{
    try {
        std::size_t used = 0;
        const long long value = std::stoll(text, &used, 0);
        if (used != text.size() || value < INT32_MIN || value > UINT32_MAX) refuse(line, "\"" + text + "\" is no 32-bit number");
        return static_cast<long>(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
    } catch (const std::logic_error&) {
        // stoll reports text without digits and values beyond 64 bits with exceptions that both
        // derive from logic_error, so both end here.
        refuse(line, "\"" + text + "\" is no number");
    }
}

} // namespace

StandInScript StandInScript::parse(std::string_view text)
{
    StandInScript script;
    std::istringstream in{std::string(text)};
    std::string row;
    int line = 0;
    while (std::getline(in, row)) {
        ++line;
        if (const auto hash = row.find('#'); hash != std::string::npos) row.erase(hash);
        // Also removes the carriage return of a CRLF file. On a blank row find_last_not_of gives
        // npos, and npos + 1 is 0, so the whole row goes.
        row.erase(row.find_last_not_of(" \t\r") + 1);
        std::istringstream words(row);
        std::string verb;
        if (!(words >> verb)) continue;
        if (verb == "converter") {
            std::string rest;
            std::getline(words >> std::ws, rest);
            const auto first = rest.find('|'), second = rest.find('|', first == std::string::npos ? first : first + 1);
            if (first == std::string::npos || second == std::string::npos) refuse(line, "a converter is name|extension|SDK converter");
            script.m_converters.push_back({rest.substr(0, first), rest.substr(first + 1, second - first - 1), rest.substr(second + 1)});
        } else if (verb == "status" || verb == "fail") {
            std::string operation, n, value, extra;
            if (!(words >> operation >> n >> value) || (words >> extra)) refuse(line, verb + " takes an operation, a call number and a value");
            const long call = number(n, line);
            if (call < 1) refuse(line, "calls count from 1");
            // A later line for the same operation and call number replaces the earlier one.
            if (verb == "status") script.m_statuses[operation][static_cast<int>(call)] = static_cast<LONG>(number(value, line));
            else script.m_failures[operation][static_cast<int>(call)] = static_cast<HRESULT>(number(value, line));
        } else if (verb == "options") {
            std::string button, language;
            words >> button;
            std::getline(words >> std::ws, language);
            if (button != "ok" && button != "cancel") refuse(line, "options takes ok or cancel, then a language");
            script.m_options = OptionsAnswer{button == "ok", language};
        } else if (verb == "journal") {
            std::getline(words >> std::ws, script.m_journal);
        } else {
            refuse(line, "unknown instruction \"" + verb + "\"");
        }
    }
    return script;
}

StandInScript& StandInScript::get()
{
    // The static's initialiser runs once, even when several threads arrive together. One bad line
    // drops the whole description, including the good lines before it.
    static StandInScript script = [] {
        StandInScript read;
        if (const char* file = std::getenv("KF_OMNIPAGE_DESCRIPTION")) {
            try {
                read = parse(kf::core::readFile(file));
            } catch (const std::exception& e) {
                kf::core::logError(std::string("the OmniPage stand-in ignores its description: ") + e.what());
                read = {};
            }
        }
        // The environment's journal applies only when the description names none, and also when
        // there is no description at all.
        if (read.m_journal.empty())
            if (const char* journal = std::getenv("KF_OMNIPAGE_JOURNAL")) read.m_journal = journal;
        return read;
    }();
    return script;
}

HRESULT StandInScript::call(std::string_view operation)
{
    std::lock_guard lock(g_mutex);
    // Counted before the lookup, so the first call is number 1; a call that is scripted to fail
    // counts too.
    const int n = ++m_calls[std::string(operation)];
    // Opened for appending and closed again on each call, so the line is handed to the file before
    // the operation goes on, and earlier content is kept.
    if (!m_journal.empty()) std::ofstream(m_journal, std::ios::app) << operation << '\n';
    if (auto op = m_failures.find(operation); op != m_failures.end())
        if (auto hit = op->second.find(n); hit != op->second.end()) return hit->second;
    return S_OK;
}

LONG StandInScript::status(std::string_view operation, LONG actual) const
{
    std::lock_guard lock(g_mutex);
    const auto calls = m_calls.find(operation);
    const auto op = m_statuses.find(operation);
    if (calls == m_calls.end() || op == m_statuses.end()) return actual;
    const auto hit = op->second.find(calls->second);
    return hit == op->second.end() ? actual : hit->second;
}

} // namespace kf::omnipage
