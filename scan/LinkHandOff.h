#pragma once
// The hand-off of finished documents to the link broker: each delivery creates a fresh broker from the
// class id that heads a link signature, starts a document list, adds the documents and invokes the link
// named by the rest of the signature. The event's own link is served first, then each extra destination.
// A document goes to the links under its second name (the name the button's template gives it) when it has
// one: the event's own link gets the document itself, renamed; each extra destination a copy staged in a
// folder of this job's own, so two jobs never write over each other's files.
//
// A document listed to a link belongs to that link (and to the program it starts) from then on: a link
// that starts an upload agent or a viewer answers before the program has read the document, and the
// program removes it when its own work is done. The job never deletes a document it has handed over,
// whatever the outcome; handedOver() answers which those are.
//
// One object per job, used on the page worker's thread (which has initialised COM). Brokers are created
// and released on that thread; an invocation may last minutes and is never timed out.
#include "platform/core/Types.h"
#include "platform/kobj/KernelObjects.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kf::shared {
class JobFolder;
}

namespace kf::scan {

// What HandOffToLinkBroker answers for a delivery.
constexpr DWORD kHandOffDelivered = 0;
constexpr DWORD kHandOffBadClassId = 1;        // the signature's head is no class id
constexpr DWORD kHandOffNoBroker = 2;          // the broker cannot be created
constexpr DWORD kHandOffNoDocumentList = 3;    // StartDocumentList failed
constexpr DWORD kHandOffDocumentFailed = 7;    // AddDocument2List failed, or the document's copy was not written
constexpr DWORD kHandOffInvokeFailed = 8;      // InvokeLink failed

// The conversion error the job reports for a failed hand-off (0 for 0).
DWORD conversionErrorForHandOff(DWORD handOffCode);

// Where the documents go: the event's link, its extra destinations and the configuration's link profile.
struct LinkDestinations {
    std::string link;                            // "{broker}{component}{name}"
    std::vector<std::string> extraDestinations;  // signatures of the same form, served in order
    LONG hasLinkConfig = 0;
    std::string linkConfig;
};

// Waits the milliseconds; the worker's clock, replaced by tests.
using Sleeper = std::function<void(DWORD ms)>;
void sleepMilliseconds(DWORD ms);

// One delivery's outcome.
struct DeliveryResult {
    bool ran = false;        // the signature had a closing brace: a delivery was attempted
    DWORD code = kHandOffDelivered;
    bool invoked = false;    // InvokeLink was called
    int documentsAdded = 0;
};

// The documents of one delivery, in order. A document without a path stands for a copy that could not
// be written: the delivery fails (kHandOffDocumentFailed) before anything is invoked.
using DeliveryDocuments = std::vector<std::optional<std::filesystem::path>>;

class LinkHandOff {
public:
    // workerProgress is signalled after every copy and at the start of every delivery (may be 0).
    LinkHandOff(LinkDestinations destinations, HANDLE workerProgress, Sleeper sleep = sleepMilliseconds);

    // Delivers one finished document, under its second name when it has one, to the event's link and to
    // every extra destination. Answers the code left by the last delivery that set one; firstFailure()
    // keeps the first failing code of the job.
    DWORD HandOffToLinkBroker(const std::string& document, const std::string& secondName);

    // One delivery to signature. invokeWhenEmpty: InvokeLink runs even when no document was added (the
    // broker then refuses the empty list). A failed AddDocument2List ends the delivery without invoking.
    DeliveryResult deliver(std::string_view signature, const DeliveryDocuments& documents, bool invokeWhenEmpty);

    // This job's folder for the extra destination (in "<temp>/KF_<name>"), made on first use.
    std::filesystem::path stagingFolder(std::size_t extraIndex);
    // This job's hand-over folder for documents whose name is taken in the temporary folder, made on
    // first use.
    std::filesystem::path secondNameFolder();
    // The document for the event's own link: the document itself, moved out of the job's working folder
    // into the temporary folder under its delivery name (never over another file: into secondNameFolder()
    // when the name is taken there). An HTML document's companion folder is copied along when the document
    // changes folder. Nothing when it cannot be moved (logged; the document stays as it was).
    std::optional<std::filesystem::path> nameForOwnLink(const std::filesystem::path& document, const std::string& secondName);
    // Moves the document to handed, never over another file; the job's journal names handed before the
    // move and takes it back when the move fails. Answers the move's error.
    DWORD moveOut(const std::filesystem::path& document, const std::filesystem::path& handed);
    // Copies document into folder as name; a name this job already used there gets "_2", "_3" ... before
    // the extension. Signals progress and copies an HTML document's companion folder. Nothing on failure
    // (logged).
    std::optional<std::filesystem::path> copyForDelivery(const std::filesystem::path& document,
                                                         const std::filesystem::path& folder, std::string name);
    // The name a document is handed over under: secondName + the document's extension when both are
    // there, else the document's own file name.
    std::string deliveryName(const std::filesystem::path& document, const std::string& secondName) const;

    // The job's folder, whose journal learns which document is with the event's link until the link is
    // done with it (may be null; not owned, outlives this object).
    void setJobFolder(kf::shared::JobFolder* folder) { m_jobFolder = folder; }

    // Removes this job's staging and second-name folders when they are empty.
    void removeEmptyFolders();

    // The documents of failed deliveries that are still where the job left them, each once, in order.
    std::vector<std::filesystem::path> keptDocuments() const;

    // Whether document was listed to a link by this job: it is no longer the job's to delete.
    bool handedOver(const std::filesystem::path& document) const { return m_handedOver.contains(document.string()); }

    const LinkDestinations& destinations() const { return m_destinations; }
    DWORD firstFailure() const { return m_firstFailure; }
    // Whether every delivery of the last HandOffToLinkBroker call that ran succeeded.
    bool lastHandOffDelivered() const { return m_lastHandOffDelivered; }
    void signalProgress() const;
    void sleep(DWORD ms) const { m_sleep(ms); }

private:
    DWORD note(DWORD code);
    // Records the documents of a failed delivery as kept and answers their names for the log line.
    std::string keep(const DeliveryDocuments& documents);

    LinkDestinations m_destinations;
    HANDLE m_workerProgress;
    Sleeper m_sleep;
    DWORD m_firstFailure = kHandOffDelivered;
    bool m_lastHandOffDelivered = false;
    std::map<std::size_t, std::filesystem::path> m_stagingFolders;
    std::optional<std::filesystem::path> m_secondNameFolder;
    std::set<std::string> m_handedOver;
    std::vector<std::filesystem::path> m_kept;
    kf::shared::JobFolder* m_jobFolder = nullptr;
};

// The folder name of an extra destination: the text after the signature's first "{" with "\", ":", "/",
// "*", "?", '"', ">", "<", " ", "-", "!" and "}" made "_"; the whole signature when it has no "{".
std::string stagingName(std::string_view signature);

// When source ends in ".HTML" (any case), copies the files (not sub-folders) of its companion folder
// "<base>_Dir" into "<copy's folder>/<base>_Dir", replacing. Failures are logged.
void CopyHtmlCompanionFolder(const std::filesystem::path& source, const std::filesystem::path& copy);

} // namespace kf::scan
