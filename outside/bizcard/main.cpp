// BizCard.exe: a stand-in for the business-card program Presto! BizCard, written from what the
// business-card link expects of it.
//
//   BizCard.exe --register          writes NewSoft's registration of the program (its folder and name)
//   BizCard.exe                     "opens its window": after the delay "WindowDelayMs" of the stand-in
//                                   description "BizCard" (0 without one) it holds the per-user event
//                                   "BizCard5.0" until "BizCard.exe --quit" or ten minutes without pages
//   BizCard.exe page...             takes single pages
//   BizCard.exe /d front back       takes one card ("/d" takes exactly two pages)
//   BizCard.exe --quit              ends the running window
//
// Every start appends one line to the journal (BizCardJournal.h). A refused page (no readable file) or a
// refused command line ends the start with a non-zero status.
#include "outside/bizcard/BizCardJournal.h"
#include "outside/standins/StandInDescription.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/registry/Registry.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using kf::bizcard::JournalEntry;
using kf::bizcard::JournalPage;

constexpr const char* kRegistrationKey = "software\\newsoft\\Applications\\Presto! BizCard 5";
constexpr const char* kDisplayName = "Presto! BizCard 5";
constexpr const char* kWindowEvent = "BizCard5.0";
constexpr const char* kQuitEvent = "BizCard5.0 Quit";
constexpr DWORD kIdleMs = 10 * 60 * 1000;

int registerProgram()
{
    auto key = kf::registry::Key::create(HKEY_LOCAL_MACHINE, kRegistrationKey);
    key.writeString("Path1", kf::core::programFolder().string());
    key.writeString("KeyName1", kDisplayName);
    return 0;
}

int quitWindow()
{
    const HANDLE quit = OpenEvent(EVENT_MODIFY_STATE, FALSE, kQuitEvent);
    if (!quit) return 0;
    SetEvent(quit);
    CloseHandle(quit);
    return 0;
}

// Holds the window event until asked to quit or idle for ten minutes; pages handed over meanwhile
// signal the window event, which starts the idle time again.
int runWindow()
{
    const kf::standins::StandInDescription description("BizCard");
    const long delayMs = description.number("BizCard", "WindowDelayMs", 0);
    if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    const HANDLE window = CreateEvent(nullptr, FALSE, FALSE, kWindowEvent);
    if (!window) return 1;
    if (GetLastError() == ERROR_ALREADY_EXISTS) return 0;  // one window per user
    const HANDLE quit = CreateEvent(nullptr, FALSE, FALSE, kQuitEvent);
    if (!quit) return 1;
    const HANDLE waits[] = {quit, window};
    while (WaitForMultipleObjects(2, waits, FALSE, kIdleMs) == WAIT_OBJECT_0 + 1) {
    }
    CloseHandle(quit);
    CloseHandle(window);
    return 0;
}

JournalPage takePage(const std::string& path)
{
    JournalPage page{.path = path, .size = std::nullopt, .refusal = {}};
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        page.refusal = "no such file";
        return page;
    }
    std::ifstream file(path, std::ios::binary);
    const auto size = fs::file_size(path, ec);
    if (!file || ec) page.refusal = "not readable";
    else page.size = size;
    return page;
}

void tellWindowOfPages()
{
    const HANDLE window = OpenEvent(EVENT_MODIFY_STATE, FALSE, kWindowEvent);
    if (!window) return;
    SetEvent(window);
    CloseHandle(window);
}

} // namespace

int main(int argc, char** argv)
{
    try {
        JournalEntry entry;
        entry.argv.assign(argv, argv + argc);
        entry.pid = kf::core::currentProcessId();
        const std::vector<std::string> arguments(entry.argv.begin() + 1, entry.argv.end());

        if (arguments.size() == 1 && arguments[0] == "--register") {
            kf::bizcard::appendToJournal(entry);
            return registerProgram();
        }
        if (arguments.size() == 1 && arguments[0] == "--quit") {
            kf::bizcard::appendToJournal(entry);
            return quitWindow();
        }
        if (arguments.empty()) {
            kf::bizcard::appendToJournal(entry);
            return runWindow();
        }

        const bool isCard = arguments[0] == "/d";
        if (isCard && arguments.size() != 3) {
            entry.refusal = "/d takes exactly two pages";
            kf::bizcard::appendToJournal(entry);
            return 2;
        }
        bool refused = false;
        for (std::size_t i = isCard ? 1 : 0; i < arguments.size(); ++i) {
            entry.pages.push_back(takePage(arguments[i]));
            refused = refused || !entry.pages.back().size;
        }
        kf::bizcard::appendToJournal(entry);
        tellWindowOfPages();
        return refused ? 1 : 0;
    } catch (const std::exception& error) {
        kf::core::logError(std::string("BizCard.exe: ") + error.what());
        return 3;
    }
}
