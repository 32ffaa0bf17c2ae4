/*
 * Hands finished documents to link brokers that run as separate COM processes. HandOffToLinkBroker
 * first stages one copy per extra destination, then moves the document itself for the event's own
 * link and calls deliver once per destination, own link first. The copies come first because that
 * move takes the source away. Failures end up as hand-off codes: note remembers the first one for
 * the job, and keep records the documents left behind. Staging folders are made on first use and
 * remembered in members, so removeEmptyFolders belongs after the last delivery.
 */
#include "scan/LinkHandOff.h"

#include "interfaces/ILinkBroker.h"
#include "interfaces/LinkBrokerRemoting.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Files.h"
#include "platform/core/Guid.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "shared/JobFolder.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace fs = std::filesystem;

namespace kf::scan {

// The two number ranges differ: hand-off code 1 becomes conversion error 2, and 7 becomes 6.
// kHandOffInvokeFailed has no case of its own and gets 8 from the default, as would a code added
// later without a case here.
DWORD conversionErrorForHandOff(DWORD handOffCode)
{
    switch (handOffCode) {
    case kHandOffDelivered: return 0;
    case kHandOffBadClassId: return 2;
    case kHandOffNoBroker: return 3;
    case kHandOffNoDocumentList: return 4;
    case kHandOffDocumentFailed: return 6;
    default: return 8;
    }
}

void sleepMilliseconds(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// For "{AB-1}{x y}" the text after the first brace is "AB-1}{x y}", which becomes "AB_1_{x_y_"; a
// later "{" stays as it is. Signatures that differ only in replaced characters share a name, which
// does no harm because stagingFolder gives each job its own folder below it.
std::string stagingName(std::string_view signature)
{
    const auto brace = signature.find('{');
    if (brace == std::string_view::npos) return std::string(signature);
    std::string name(signature.substr(brace + 1));
    constexpr std::string_view kReplaced = "\\:/*?\"<> -!}";
    std::replace_if(name.begin(), name.end(), [&](char c) { return kReplaced.find(c) != std::string_view::npos; }, '_');
    return name;
}

// Works from the paths alone and never opens source, so nameForOwnLink can call it after the
// document has already been moved away. It answers nothing: a missing or partly copied companion
// folder does not stop the delivery.
void CopyHtmlCompanionFolder(const fs::path& source, const fs::path& copy)
{
    const std::string extension = source.extension().string();
    // The five characters include the dot, so ".html" passes and ".htm" does not.
    if (extension.size() != 5 || !kf::core::equalsNoCase(extension, ".HTML")) return;
    if (!source.has_parent_path() || !copy.has_parent_path()) return;
    // The folder keeps the source's stem even when the copy has another name: scan.HTML delivered
    // as Invoice.HTML still brings "scan_Dir" with it.
    const fs::path companion = source.parent_path() / (source.stem().string() + "_Dir");
    const fs::path target = copy.parent_path() / companion.filename();
    std::error_code ec;
    // A document without a companion folder is a normal case and is not logged.
    if (!fs::is_directory(companion, ec)) return;
    fs::create_directories(target, ec);
    if (ec) {
        kf::core::logWarning("cannot create the companion folder " + target.string() + ": " + ec.message());
        return;
    }
    for (const auto& entry : fs::directory_iterator(companion, ec)) {
        if (!entry.is_regular_file(ec)) continue;  // sub-folders are not carried along
        const DWORD error = kf::core::copyFile(entry.path(), target / entry.path().filename(), true);
        // One file that fails is logged and the loop goes on, so the others still arrive.
        if (error != ERROR_SUCCESS)
            kf::core::logWarning("cannot copy " + entry.path().string() + " beside the delivered document: " +
                                 kf::core::nameForHResult(HRESULT_FROM_WIN32(error)));
    }
}

LinkHandOff::LinkHandOff(LinkDestinations destinations, HANDLE workerProgress, Sleeper sleep)
    : m_destinations(std::move(destinations)), m_workerProgress(workerProgress), m_sleep(std::move(sleep))
{
    // Calling an empty std::function throws, so an empty sleeper is replaced here and the later
    // calls need no test.
    if (!m_sleep) m_sleep = sleepMilliseconds;
    // Has to precede the first CoCreateInstance in deliver: the broker lives in another process,
    // so calls to its interface must be marshalled.
    kf::link::registerLinkBrokerRemoting();
}

void LinkHandOff::signalProgress() const
{
    if (m_workerProgress) SetEvent(m_workerProgress);
}

// Only the first failure sticks: after codes 3 and then 8, firstFailure() still answers 3. The
// code is passed back so that a caller can store it in the same statement.
DWORD LinkHandOff::note(DWORD code)
{
    if (code != kHandOffDelivered && m_firstFailure == kHandOffDelivered) m_firstFailure = code;
    return code;
}

// Throws when a folder cannot be made or the index is out of range, so callers need a try block.
// The path is stored only after success, which means a failed attempt is repeated for the next
// document.
fs::path LinkHandOff::stagingFolder(std::size_t extraIndex)
{
    if (const auto found = m_stagingFolders.find(extraIndex); found != m_stagingFolders.end()) return found->second;
    const fs::path shared = kf::core::childPath(kf::core::ensureFolder(kf::core::Folder::Temp),
                                                "KF_" + stagingName(m_destinations.extraDestinations.at(extraIndex)));
    std::error_code ec;
    fs::create_directories(shared, ec);
    // A folder that already exists sets no error, so the shared folder left by an earlier job
    // passes here.
    if (ec) throw kf::core::HResultError(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "creating " + shared.string());
    // The shared "KF_<name>" folder may hold other jobs' copies: this job stages into its own folder.
    const fs::path folder = kf::core::createUniqueFolder("job", shared);
    m_stagingFolders.emplace(extraIndex, folder);
    return folder;
}

fs::path LinkHandOff::secondNameFolder()
{
    if (!m_secondNameFolder) m_secondNameFolder = kf::shared::createHandOverFolder();
    return *m_secondNameFolder;
}

// The extension is appended, not substituted, so a second name with a dot survives: "A.1" for
// scan.pdf gives "A.1.pdf". A document without an extension keeps its own name, whatever the
// second name is.
std::string LinkHandOff::deliveryName(const fs::path& document, const std::string& secondName) const
{
    if (secondName.empty() || !document.has_extension()) return document.filename().string();
    return secondName + document.extension().string();
}

DWORD LinkHandOff::moveOut(const fs::path& document, const fs::path& handed)
{
    // The journal names the document's new place before it moves: should the process die at any moment
    // from here until the link is done with it, the recovery finds it, in the folder or at its new place.
    if (m_jobFolder) m_jobFolder->recordHandOver(handed, document);
    // Because the move refuses to replace, it is itself the test for a taken name. A separate
    // existence check would leave a gap in which another process could create the file.
    const DWORD error = kf::core::moveFile(document, handed, false);
    if (error != ERROR_SUCCESS && m_jobFolder) m_jobFolder->handOverDone(handed);   // the place is not the document's
    return error;
}

std::optional<fs::path> LinkHandOff::nameForOwnLink(const fs::path& document, const std::string& secondName)
{
    const std::string name = deliveryName(document, secondName);
    try {
        // The document leaves the job's working folder for the temporary folder itself: from the hand-over
        // on it is the link's, and whatever happens to the job later never touches it.
        const fs::path handOver = kf::core::ensureFolder(kf::core::Folder::Temp);
        const fs::path beside = kf::core::childPath(handOver, name);
        // Already in place under the right name: nothing moves and no journal entry is made.
        // HandOffToLinkBroker makes the same comparison before it closes an entry.
        if (beside == document) return document;
        DWORD error = moveOut(document, beside);
        if (error == ERROR_SUCCESS) {
            // After a mere rename within the temporary folder the companion folder is already
            // beside the document, and copying would put it onto itself.
            if (document.parent_path() != handOver) CopyHtmlCompanionFolder(document, beside);
            return beside;
        }
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
            // Another file has the name: the document takes it in a hand-over folder of this job's own (a
            // name this job already used there gets "_2", "_3" ...), and keeps it to the link.
            const fs::path folder = secondNameFolder();
            const fs::path wanted = kf::core::childPath(folder, name);
            // Only a taken name leads to another try: Invoice.pdf, then Invoice_2.pdf,
            // Invoice_3.pdf and so on. Any other error ends the loop and is logged below. Each try
            // writes its own journal entry, and moveOut withdraws it on failure.
            for (int n = 1; n < 10000 && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS); ++n) {
                const fs::path named = n == 1 ? wanted
                                              : folder / (wanted.stem().string() + "_" + std::to_string(n) + wanted.extension().string());
                error = moveOut(document, named);
                if (error == ERROR_SUCCESS) {
                    signalProgress();
                    CopyHtmlCompanionFolder(document, named);
                    return named;
                }
            }
        }
        kf::core::logError("cannot give " + document.string() + " its name " + name + ": " +
                           kf::core::nameForHResult(HRESULT_FROM_WIN32(error)) + "; it stays as it is");
    } catch (...) {
        kf::core::hresultFromCurrentException("naming " + document.string() + " " + name);
    }
    // HandOffToLinkBroker passes the empty result on to deliver, which then fails with
    // kHandOffDocumentFailed instead of invoking the link without the document.
    return std::nullopt;
}

std::optional<fs::path> LinkHandOff::copyForDelivery(const fs::path& document, const fs::path& folder, std::string name)
{
    try {
        const fs::path wanted = kf::core::childPath(folder, name);
        const std::string stem = wanted.stem().string();
        const std::string extension = wanted.extension().string();
        for (int n = 1; n < 10000; ++n) {
            const fs::path copy = n == 1 ? wanted : folder / (stem + "_" + std::to_string(n) + extension);
            const DWORD error = kf::core::copyFile(document, copy, false);
            // As in moveOut, the refused copy is the test for a taken name; the next number is
            // tried.
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            // Another name would not cure an error of this kind, so the loop gives up at once.
            if (error != ERROR_SUCCESS) {
                kf::core::logError("cannot copy " + document.string() + " to " + copy.string() + " for its delivery: " +
                                   kf::core::nameForHResult(HRESULT_FROM_WIN32(error)));
                return std::nullopt;
            }
            signalProgress();
            CopyHtmlCompanionFolder(document, copy);
            return copy;
        }
        kf::core::logError("no free name for " + name + " in " + folder.string());
    } catch (...) {
        kf::core::hresultFromCurrentException("copying " + document.string() + " for its delivery");
    }
    return std::nullopt;
}

namespace {

// The documents of a delivery, for the log line of its failure: they stay where they are.
std::string namesOf(const DeliveryDocuments& documents)
{
    std::string names;
    for (const auto& document : documents) names += " " + (document ? document->string() : std::string("(not copied)"));
    return names.empty() ? " none" : names;
}

} // namespace

std::string LinkHandOff::keep(const DeliveryDocuments& documents)
{
    std::error_code ec;
    // Documents that no longer exist are not recorded, though the log line still names them. The
    // search keeps each path once when several deliveries of the same document fail, and a vector
    // preserves their order.
    for (const auto& document : documents)
        if (document && fs::exists(*document, ec) && std::find(m_kept.begin(), m_kept.end(), *document) == m_kept.end())
            m_kept.push_back(*document);
    return namesOf(documents);
}

std::vector<fs::path> LinkHandOff::keptDocuments() const
{
    std::vector<fs::path> kept;
    std::error_code ec;
    for (const auto& document : m_kept)
        if (fs::exists(document, ec)) kept.push_back(document);
    return kept;
}

DeliveryResult LinkHandOff::deliver(std::string_view signature, const DeliveryDocuments& documents, bool invokeWhenEmpty)
{
    DeliveryResult result;
    const auto brace = signature.find('}');
    // Without a brace, ran stays false and the code stays kHandOffDelivered, so callers have to
    // look at ran to tell a skipped signature from a success.
    if (brace == std::string_view::npos) {
        kf::core::logWarning("the link signature \"" + std::string(signature) + "\" names no broker: skipped");
        return result;
    }
    result.ran = true;
    // The signature is cut after its first "}": "{A}{B}{C}" gives "{A}" as the class id here and
    // "{B}{C}" as the text for InvokeLink further down.
    const auto clsid = kf::core::Guid::parse(signature.substr(0, brace + 1));
    if (!clsid) {
        kf::core::logError("the link signature \"" + std::string(signature) + "\" does not begin with a class id");
        result.code = note(kHandOffBadClassId);
        return result;
    }
    ComPtr<ILinkBroker> broker;
    if (const HRESULT hr = CoCreateInstance(*clsid, nullptr, CLSCTX_LOCAL_SERVER, ILinkBroker::iid, broker.putVoid());
        FAILED(hr) || !broker) {
        kf::core::logError("cannot create the link broker " + clsid->toString() + ": " + kf::core::nameForHResult(hr) +
                           "; the documents stay:" + keep(documents));
        result.code = note(kHandOffNoBroker);
        return result;
    }
    LONG list = 0;
    if (const HRESULT hr = broker->StartDocumentList(&list); FAILED(hr)) {
        kf::core::logError("the link broker did not start a document list: " + kf::core::nameForHResult(hr) +
                           "; the documents stay:" + keep(documents));
        result.code = note(kHandOffNoDocumentList);
        return result;
    }
    for (const auto& document : documents) {
        // Documents before this one may already be in the broker's list, but since the method
        // returns before InvokeLink the link is never started with an incomplete set.
        if (!document) {
            kf::core::logError("a document of the delivery to \"" + std::string(signature) +
                               "\" could not be copied: nothing is handed to that link; the documents stay:" + keep(documents));
            result.code = note(kHandOffDocumentFailed);
            return result;
        }
        if (const HRESULT hr = broker->AddDocument2List(document->string(), list); FAILED(hr)) {
            kf::core::logError("the link broker did not take " + document->string() + ": " + kf::core::nameForHResult(hr) +
                               "; the documents stay:" + keep(documents));
            result.code = note(kHandOffDocumentFailed);
            return result;
        }
        // Counted and marked as handed over only once the broker has accepted it. The mark stays
        // even if a later document or InvokeLink fails, so handedOver() keeps the job from
        // deleting it.
        ++result.documentsAdded;
        m_handedOver.insert(document->string());
    }
    // An empty list is no failure here: the code stays kHandOffDelivered and only invoked tells
    // that nothing was sent.
    if (result.documentsAdded == 0 && !invokeWhenEmpty) return result;
    result.invoked = true;
    const std::string rest(signature.substr(brace + 1));
    if (const HRESULT hr = broker->InvokeLink(rest, m_destinations.hasLinkConfig, m_destinations.linkConfig); FAILED(hr)) {
        kf::core::logError("the link \"" + rest + "\" did not deliver (" + kf::core::nameForHResult(hr) +
                           "); the documents stay:" + keep(documents));
        result.code = note(kHandOffInvokeFailed);
    }
    return result;
}

DWORD LinkHandOff::HandOffToLinkBroker(const std::string& document, const std::string& secondName)
{
    const fs::path path(document);
    const auto& extras = m_destinations.extraDestinations;

    // Staging: each extra destination gets its own copy, made before any link can move the document.
    std::vector<DeliveryDocuments> staged(extras.size());
    std::error_code ec;
    for (std::size_t i = 0; i < extras.size(); ++i) {
        // A missing document leaves the list empty, whereas a failed copy is pushed as an empty
        // entry. The difference matters in deliver: only the empty entry makes the delivery fail
        // before the link is invoked.
        if (!fs::exists(path, ec)) continue;  // this destination's list stays empty
        std::optional<fs::path> copy;
        try {
            copy = copyForDelivery(path, stagingFolder(i), deliveryName(path, secondName));
        } catch (...) {
            kf::core::hresultFromCurrentException("staging a document for an extra destination");
        }
        staged[i].push_back(copy);
    }
    const bool isHtml = document.find(".HTML") != std::string::npos;

    DWORD code = kHandOffDelivered;
    m_lastHandOffDelivered = true;
    // Runs once more than there are extras: with two of them, d = 0 is the event's own link and d
    // = 1 and 2 are extras[0] and extras[1].
    for (std::size_t d = 0; d <= extras.size(); ++d) {
        signalProgress();
        if (d > 0 && isHtml) m_sleep(2000);  // the link of the previous delivery may still read the folder
        DeliveryDocuments documents;
        std::optional<fs::path> handed;
        if (d == 0) {
            // Added without an existence test: the link reports what it misses.
            if (fs::exists(path, ec)) {
                handed = nameForOwnLink(path, secondName);
                documents.push_back(handed);
            } else {
                documents.push_back(path);
            }
        } else {
            // A failed copy stays in the list so that deliver reports it; a copy that was made but
            // has since vanished is left out.
            for (const auto& copy : staged[d - 1])
                if (!copy || fs::exists(*copy, ec)) documents.push_back(copy);
        }
        const auto result = deliver(d == 0 ? m_destinations.link : extras[d - 1], documents, true);
        // Closes the journal entry whether the delivery succeeded or not, since deliver has
        // returned and the link is done. A document that never moved has no entry to close.
        if (handed && *handed != path && m_jobFolder) m_jobFolder->handOverDone(*handed);
        // Later deliveries overwrite the code: a failure on the own link followed by a good extra
        // destination answers 0. Callers that need the whole picture use lastHandOffDelivered() or
        // firstFailure().
        if (result.ran) code = result.code;
        // A signature without a brace carries code 0, so the event's own link must also have been
        // invoked to count as delivered. An extra destination with such a signature is simply
        // passed over.
        if (result.code != kHandOffDelivered || (d == 0 && !result.invoked)) m_lastHandOffDelivered = false;
    }
    return code;
}

// The members keep the removed paths, so staging another document afterwards would aim at folders
// that are gone.
void LinkHandOff::removeEmptyFolders()
{
    std::error_code ec;
    auto removeIfEmpty = [&](const fs::path& folder) {
        // fs::remove does not delete a folder with content, so a file that appears after the
        // emptiness test is not lost.
        if (fs::is_directory(folder, ec) && fs::is_empty(folder, ec)) fs::remove(folder, ec);
    };
    for (const auto& [index, folder] : m_stagingFolders) {
        // The job's own folder goes first; while it exists, its parent is never empty.
        removeIfEmpty(folder);
        removeIfEmpty(folder.parent_path());  // "KF_<name>" once no job uses it
    }
    if (m_secondNameFolder) removeIfEmpty(*m_secondNameFolder);
}

} // namespace kf::scan
