// The link thread: delivers a link job's existing documents to the link(s) of the event profile, the way
// the scan process hands over scanned pages. Each link gets copies in a job folder of its own, so two jobs
// for one link never write into each other's files, and a document that cannot be copied fails its link
// without anything being handed over.
#include "interfaces/IKeyfoldConfig.h"
#include "interfaces/ILinkBroker.h"
#include "interfaces/KeyfoldRecords.h"
#include "platform/com/Activation.h"
#include "platform/core/Files.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "tray/ExeModule.h"
#include "tray/LinkThreads.h"
#include "tray/TrayHelpers.h"
#include "tray/TrayOptions.h"

#include <algorithm>
#include <filesystem>
#include <optional>

namespace kf::tray {

namespace fs = std::filesystem;
using kf::core::fieldText;

namespace {

constexpr DWORD kDeliveredTime = 4;
constexpr DWORD kFailureTime = 25;
constexpr char kLinkSeparator = '\x03';
// Longest link folder name, in bytes: far below a file name's limit with "KF_" in front.
constexpr std::size_t kFolderNameBytes = 200;

enum LinkOutcome : unsigned {
    kDelivered = 3133,
    kNoLinkId = 3024,
    kNoClassId = 3010,
    kNoBroker = 3009,
    kNoDocumentList = 3050,
    kNoCopies = 3012,
    kDocumentFailed = 3001,
    kLinkRefused = 3022,
};

// The copies made for one link, in a job folder of their own.
struct LinkCopies {
    fs::path jobFolder;              // empty when none could be made
    std::vector<fs::path> copies;
    bool copyFailed = false;         // a document exists but could not be copied
};

std::string documentList(const LinkJobRecord& job)
{
    std::string list;
    for (const auto& document : job.documents) list += (list.empty() ? "" : ", ") + document;
    return list;
}

// The signatures of the event's links, with the scan profile whose link settings go along.
struct LinkSet {
    std::vector<std::string> signatures;
    _KFCONFIG config{};
};

std::optional<LinkSet> readLinks(const LinkJobRecord& job)
{
    auto store = CreateSettingsStore();
    if (!store) return std::nullopt;
    if (FAILED(store->SetActiveHardware(job.deviceClass, job.deviceName.c_str()))) return std::nullopt;
    _KFEVENT event{};
    if (FAILED(store->GetEventDetails(job.deviceName.c_str(), job.eventName.c_str(), &event))) return std::nullopt;
    LinkSet set;
    if (FAILED(store->GetConfigDetails(job.deviceName.c_str(), event.config, &set.config))) return std::nullopt;
    set.signatures.push_back(fieldText(event.Link));
    if (event.flags & KFCNFGFLAG_MULTI_DEST) {
        BSTR more;
        if (SUCCEEDED(store->GetConfigRegistryString("EventProfiles\\" + fieldText(event.keyname) + "\\LinkEx", &more))) {
            std::size_t start = 0;
            while (start <= more.size()) {
                const auto end = more.find(kLinkSeparator, start);
                const std::string piece = more.substr(start, end == std::string::npos ? std::string::npos : end - start);
                if (!piece.empty()) set.signatures.push_back(piece);
                if (end == std::string::npos) break;
                start = end + 1;
            }
        }
    }
    return set;
}

LinkCopies copyDocuments(const LinkJobRecord& job, const std::string& signature)
{
    LinkCopies result;
    try {
        const fs::path staging = kf::core::ensureFolder(kf::core::Folder::Temp) / ("KF_" + linkFolderName(signature));
        fs::create_directories(staging);
        result.jobFolder = kf::core::createUniqueFolder("job", staging);
    } catch (...) {
        kf::core::hresultFromCurrentException("CTrayHandler::LinkThread (link folder)");
        return result;
    }
    for (const auto& document : job.documents) {
        std::string path = document;
        std::replace(path.begin(), path.end(), '\\', '/');
        if (path.empty() || path.front() != '/') {
            kf::core::logWarning("TrayWatch: the link job document \"" + document + "\" is not a full path; skipped");
            continue;
        }
        try {
            const auto copy = kf::core::copyFileIntoFolder(path, result.jobFolder);
            if (!copy) {
                WriteLog("CTrayHandler::LinkThread() %s no longer exists; skipped\r\n", path.c_str());
                continue;
            }
            CopyHtmlCompanionFolder(path, copy->string());
            result.copies.push_back(*copy);
        } catch (...) {
            kf::core::hresultFromCurrentException("CTrayHandler::LinkThread (copy of " + path + ")");
            result.copyFailed = true;
            break;
        }
    }
    return result;
}

// Hands one link its copies through the broker named in the signature's head.
LinkOutcome deliver(const std::string& signature, const LinkCopies& copies, const _KFCONFIG& config)
{
    const auto close = signature.find('}');
    if (close == std::string::npos) return kNoLinkId;
    const auto broker = GUID::parse(signature.substr(0, close + 1));
    if (!broker) return kNoClassId;
    ComPtr<ILinkBroker> link;
    if (FAILED(CoCreateInstance(*broker, nullptr, CLSCTX_ALL, ILinkBroker::iid, link.putVoid()))) return kNoBroker;
    LONG list = 0;
    if (FAILED(link->StartDocumentList(&list))) return kNoDocumentList;
    if (copies.copyFailed) return kDocumentFailed;
    if (copies.copies.empty()) return kNoCopies;
    bool added = true;
    for (const auto& copy : copies.copies) {
        std::error_code ec;
        if (!fs::exists(copy, ec)) continue;
        if (FAILED(link->AddDocument2List(copy.string(), list))) added = false;
    }
    if (!added) return kDocumentFailed;
    if (FAILED(link->InvokeLink(signature.substr(close + 1), config.HasLinkConfig, fieldText(config.LinkConfig))))
        return kLinkRefused;
    return kDelivered;
}

void showOutcome(LinkOutcome outcome, const std::string& deviceName)
{
    if (outcome == kDelivered)
        Module().AddStatusNow(kStatusProgress, kDeliveredTime, kDelivered, {deviceName});
    else
        Module().AddStatusNow(kStatusFailure, kFailureTime, outcome);
}

} // namespace

// The link's folder name: the text after the signature's last "{", with the characters that a folder
// name must not hold (and the few the product never put in one) replaced by "_".
std::string linkFolderName(const std::string& signature)
{
    const auto brace = signature.rfind('{');
    std::string name = brace == std::string::npos ? signature : signature.substr(brace + 1);
    for (char& c : name)
        if (std::string_view("\\:/*?\"<> -!}").find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    char cut[kFolderNameBytes + 1];
    kf::core::copyToFieldTruncated(cut, sizeof cut, name);
    return fieldText(cut);
}

DWORD LinkThread(LinkThreads& threads)
{
    const bool com = SUCCEEDED(CoInitialize(nullptr));
    const auto job = threads.take(kf::core::currentThreadId());
    if (!job) {
        if (com) CoUninitialize();
        return 0xFFFFFFFF;
    }
    WriteLog("CTrayHandler::LinkThread() device %s, event %s, %zu documents\r\n", job->deviceName.c_str(),
             job->eventName.c_str(), job->documents.size());
    std::optional<LinkSet> links;
    try {
        links = readLinks(*job);
    } catch (...) {
        kf::core::hresultFromCurrentException("CTrayHandler::LinkThread (links)");
        links.reset();
    }
    if (!links) {
        kf::core::logWarning("TrayWatch: no event or scan profile for the link job of " + job->deviceName + ", event " +
                             job->eventName + "; not delivered: " + documentList(*job));
    } else {
        std::vector<LinkCopies> copies;
        for (const auto& signature : links->signatures) copies.push_back(copyDocuments(*job, signature));
        for (std::size_t i = 0; i < links->signatures.size(); ++i) {
            LinkOutcome outcome = kLinkRefused;
            try {
                outcome = deliver(links->signatures[i], copies[i], links->config);
            } catch (...) {
                kf::core::hresultFromCurrentException("CTrayHandler::LinkThread (delivery)");
            }
            // A link that took the job owns the copies; otherwise nothing of them is left behind.
            if (outcome != kDelivered && !copies[i].jobFolder.empty()) {
                std::error_code ec;
                fs::remove_all(copies[i].jobFolder, ec);
            }
            showOutcome(outcome, job->deviceName);
        }
    }
    if (com) CoUninitialize();
    return 0;
}

} // namespace kf::tray
