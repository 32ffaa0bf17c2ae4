/*
 * Turns a script file into actions on a scan job. runScriptedJob finds the file, readScript splits
 * it into steps, and runStep carries them out in order on the calling thread. Steps that produce
 * an answer send it back through report or reportName as status lines, which the recording sink
 * can search by tag. Errors in the script are thrown as HResultError and end the run at that step.
 */
#include "scan/tests/ScriptedJob.h"

#include "interfaces/ScanStatus.h"
#include "platform/core/HResult.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "scan/JobEvents.h"
#include "shared/BroadcastEvents.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kf::scan::testing {

namespace {

using namespace std::chrono_literals;

// One script line that has content. words holds at least the verb, since readScript drops empty
// lines, and index 1 is the first argument.
struct Step {
    int line = 0;
    std::vector<std::string> words;
    std::string rest;  // the text after the first three words (result's TEXT)
};

[[noreturn]] void badStep(const Step& step, const std::string& why)
{
    throw kf::core::HResultError(E_INVALIDARG, "script line " + std::to_string(step.line) + ": " + why);
}

DWORD number(const Step& step, std::size_t index)
{
    if (index >= step.words.size()) badStep(step, "a number is missing");
    const std::string& text = step.words[index];
    std::size_t used = 0;
    unsigned long value = 0;
    try {
        // Base 0 picks the notation from the prefix, so a leading zero means octal and 010 reads
        // as 8.
        value = std::stoul(text, &used, 0);  // decimal or 0x-hex
    } catch (const std::exception&) {
        used = 0;
    }
    // Rejects trailing characters: "12x" converts only two of its three. A failed conversion
    // leaves used at 0, which can't equal the length of a non-empty word, so it ends here too. The
    // upper limit matters where unsigned long has 64 bits.
    if (used != text.size() || value > 0xFFFFFFFFul) badStep(step, "not a number: " + text);
    return static_cast<DWORD>(value);
}

const std::string& word(const Step& step, std::size_t index)
{
    if (index >= step.words.size()) badStep(step, "a word is missing");
    return step.words[index];
}

// The zero time-out and kReportFormat are what RecordingScanSink::reported and waitForReport look
// for, so they have to change together.
void report(ScanJob& job, const std::string& tag, DWORD value) { job.addStatus(kStatusProgress, 0, kReportFormat, tag, value); }
void reportName(ScanJob& job, const std::string& tag, const std::string& name)
{
    job.addStatus(kStatusProgress, 0, kReportFormat, tag + "=" + name);
}

void runCalls(ScanJob& job, DWORD count, DWORD durationMs)
{
    const auto start = std::chrono::steady_clock::now();
    for (DWORD i = 1; i <= count; ++i) {
        // Each moment is computed from the start, so a slow addStatus call does not push back the
        // later ones. With 4 calls over 1000 ms they fall at 250, 500, 750 and 1000. The product
        // is taken in 64 bits because two DWORDs can overflow 32, and a count of 0 never reaches
        // the division.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(std::uint64_t{durationMs} * i / count));
        job.addStatus(kStatusProgress, 4, 3043, job.shortName, i);
    }
}

void makeBusyEvents(ScanJob& job, bool collide)
{
    HANDLE first = 0, taken = 0;
    if (collide) {
        // Handle numbers come back last-freed first: the number closed here is the helper's first pick,
        // and its name is held by another event.
        first = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        // The name is built from the number of first while that handle is still open, so taken
        // gets a different number. Closing first then frees the number but leaves its name in use.
        taken = CreateEvent(nullptr, TRUE, FALSE, busyEventName(first).c_str());
        CloseHandle(first);
    }
    createBusyEvents(job);
    if (collide) {
        // The helper met the taken name when it set that number aside again: the next create gets it back.
        const HANDLE next = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        // Getting the same number back shows that the helper had picked it up and released it
        // again. Any handle created or closed in between would disturb this.
        report(job, "collided", next == first ? 1 : 0);
        CloseHandle(next);
        reportName(job, "taken", busyEventName(first));
    }
    // Without a named event the report is "busy=", so a waiting test still wakes and reads an
    // empty name.
    reportName(job, "busy", job.namedBusyEvent ? busyEventName(job.busyEvent) : std::string());
    // Closed last, so the name stays occupied while createBusyEvents runs and until the reports
    // are sent.
    if (taken) CloseHandle(taken);
}

void waitForFile(const Step& step, const std::string& path)
{
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!std::filesystem::exists(path)) {
        // Giving up throws, so a file that never appears ends the job with an error naming the
        // script line instead of hanging it.
        if (std::chrono::steady_clock::now() > deadline) badStep(step, "waited a minute for " + path);
        std::this_thread::sleep_for(10ms);
    }
}

void runStep(ScanJob& job, const Step& step)
{
    const std::string& verb = step.words.front();
    if (verb == "status") {
        const DWORD type = number(step, 1), timeOut = number(step, 2), format = number(step, 3);
        // The count includes the verb: four words send no text, five add a text, and six add a
        // value, as in "status 1 0 3043 hello 7". TEXT is a single word here, unlike the text of
        // result.
        if (step.words.size() == 4) job.addStatus(type, timeOut, format);
        else if (step.words.size() == 5) job.addStatus(type, timeOut, format, step.words[4]);
        else job.addStatus(type, timeOut, format, word(step, 4), number(step, 5));
    } else if (verb == "calls") {
        runCalls(job, number(step, 1), number(step, 2));
    } else if (verb == "update") {
        report(job, "update", job.updateStatus(number(step, 1), number(step, 2)));
    } else if (verb == "forward") {
        // SendMessage returns only after the window procedure has handled the message, so the
        // job's thread blocks until the answer is there.
        const LRESULT answer = SendMessage(job.userWindow, WM_CONVERSION_STATUS, number(step, 1), number(step, 2));
        report(job, "forward", static_cast<DWORD>(answer));
    } else if (verb == "busy") {
        makeBusyEvents(job, step.words.size() > 1 && step.words[1] == "collide");
    } else if (verb == "endbusy") {
        endBusyEvents(job);
    } else if (verb == "broadcast") {
        kf::shared::SignalBroadcastEvent(("Global\\KF_DT_EVENT_" + word(step, 1)).c_str());
    } else if (verb == "pid") {
        report(job, "pid", static_cast<DWORD>(kf::core::currentProcessId()));
    } else if (verb == "pidfile") {
        // The temporary stream is closed at the end of the statement, so the id is written out
        // before the next step runs.
        std::ofstream(word(step, 1)) << kf::core::currentProcessId() << '\n';
    } else if (verb == "waitfile") {
        waitForFile(step, word(step, 1));
    } else if (verb == "touch") {
        std::ofstream(word(step, 1)).put('\n');
    } else if (verb == "sleep") {
        std::this_thread::sleep_for(std::chrono::milliseconds(number(step, 1)));
    } else if (verb == "crash") {
        // Skips destructors and exit handlers, so nothing of the job is cleaned up and no outcome
        // is delivered. The exit code is 70.
        std::_Exit(70);
    } else if (verb == "result") {
        // Only stores the outcome; the steps after it still run, and a later result replaces this
        // one.
        job.status = number(step, 1);
        job.conversionError = number(step, 2);
        job.errorText = step.rest;
    } else {
        badStep(step, "unknown step " + verb);
    }
}

std::vector<Step> readScript(const std::string& path)
{
    std::ifstream file(path);
    if (!file) throw kf::core::HResultError(E_INVALIDARG, "no script at " + path);
    std::vector<Step> steps;
    std::string text;
    for (int line = 1; std::getline(file, text); ++line) {
        // Cuts at the first "#" anywhere in the line, so the text of a result cannot contain one.
        if (const auto hash = text.find('#'); hash != std::string::npos) text.erase(hash);
        Step step{line, {}, {}};
        std::istringstream words(text);
        for (std::string w; words >> w;) step.words.push_back(w);
        if (step.words.empty()) continue;
        if (step.words.front() == "result") {
            // Reads the line again because splitting into words loses the spacing. For "result 0 5
            // Paper  jam" three words are skipped and rest becomes "Paper  jam" with both spaces.
            // Without a TEXT it stays empty.
            std::istringstream again(text);
            std::string skipped;
            again >> skipped >> skipped >> skipped;
            std::getline(again >> std::ws, step.rest);
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

} // namespace

void runScriptedJob(ScanJob& job)
{
    std::filesystem::path script = job.eventName.empty() ? job.shortName : job.eventName;
    if (script.is_relative()) script = kf::core::keyfoldRoot() / "scripts" / script;
    // The whole file is read before the first step runs, so an unreadable script has no effect on
    // the job. A bad verb or number is noticed only when its step is reached, after the earlier
    // steps have taken effect.
    for (const Step& step : readScript(script.string())) runStep(job, step);
}

} // namespace kf::scan::testing
