/*
 * Makes a scanner's default settings from template texts and the list of links. readLinkList turns
 * the link cache into that list; GenerateScannerDefaults joins the generic template with the
 * scanner's own or the device's, and expands the text with the links and OCR formats. The expanded
 * text then goes one of two ways: a full generation imports it as registry text and fits it to
 * metric paper, while an update hands it to UpdateDefaultEvents, which changes just the link and
 * transfer of stored events. Failures are logged and answered with false or an empty result.
 */
#include "tray/DefaultProfiles.h"

#include "interfaces/IKFConversion.h"
#include "interfaces/IKeyfoldConfig.h"
#include "interfaces/LinkCacheRecord.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Storage.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "settings/ProductKey.h"
#include "settings/RegistryText.h"
#include "shared/OptionFlags.h"
#include "tray/ExeModule.h"
#include "tray/TrayHelpers.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <system_error>

namespace kf::tray {
namespace {

namespace fs = std::filesystem;
using kf::core::fieldText;
using kf::settings::TemplateLink;

// Every link whose signature holds this class id counts as a link of its own kind.
constexpr std::string_view kSpecialLinkClass = "{12742FEF-7A1E-4096-8D3B-E6139B81DFBD}";
// The folder link's component ("Transfer to Storage"). The SharePoint and FTP links share its link type but
// deliver nowhere until a site is set up for the configuration, so a default event that takes the first
// link of that type must find the folder link first.
constexpr std::string_view kFolderLinkClass = "{9EF5673A-1BA9-434D-9D2D-0245F979F705}";
// The product key's own subkeys, which no scanner may take as its name.
constexpr std::string_view kReservedNames[] = {"Global", "LinkProfiles", "LinkBroker 4.0", "UIInterfaceProfiles",
                                               "OCRSettings"};

// A field's text when it ends within the field and is UTF-8.
std::optional<std::string> recordText(const char* field, std::size_t width)
{
    // The field comes from a fixed-size record, so the terminator is looked for within its width
    // first; text that fills the whole field counts as cut.
    if (!std::memchr(field, '\0', width)) return std::nullopt;
    std::string text = fieldText(field, width);
    if (!kf::core::isValidUtf8(text)) return std::nullopt;
    return text;
}

// The template file's text; logs the line of the step that failed and answers nothing.
std::optional<std::string> readScannerTemplate(const fs::path& file)
{
    // The size is checked before reading, so a file above the limit is not loaded into memory. The
    // number after FAILED in the log tells the steps apart: 3 for size, 2 for reading, 4 for
    // decoding.
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error || size > kf::settings::kMaxTemplateBytes) {
        WriteLog("GenerateDefaults FAILED 3\r\n");
        return std::nullopt;
    }
    std::string bytes;
    try {
        bytes = kf::core::readFile(file);
    } catch (...) {
        kf::core::hresultFromCurrentException("reading a profile template");
        WriteLog("GenerateDefaults FAILED 2\r\n");
        return std::nullopt;
    }
    try {
        std::string text = kf::settings::decodeProfileTemplate(bytes);
        WriteLog("%s", kf::settings::isUnicodeTemplate(bytes) ? "Encoding is UNICODE\r\n" : "Encoding is ANSI\r\n");
        return text;
    } catch (...) {
        kf::core::hresultFromCurrentException("decoding a profile template");
        WriteLog("GenerateDefaults FAILED 4\r\n");
        return std::nullopt;
    }
}

// The value text after name in one event section: from the section's start, before its end.
std::optional<std::string> sectionValue(std::string_view text, std::size_t start, std::size_t end,
                                        std::string_view name, std::string_view closing)
{
    // The search may run past the section and find the name in a later one. The checks against end
    // below refuse such a hit, as its value cannot finish before end.
    const auto at = text.find(name, start);
    if (at == std::string_view::npos) return std::nullopt;
    const auto valueStart = at + name.size();
    // No closing text means a value of exactly eight characters, as a dword has:
    // "Transfer"=dword:0000001A gives 0000001A. Whether they are hexadecimal digits is left to the
    // caller.
    if (closing.empty()) {
        if (valueStart + 8 > end) return std::nullopt;
        return std::string(text.substr(valueStart, 8));
    }
    const auto close = text.find(closing, valueStart);
    if (close == std::string_view::npos || close >= end) return std::nullopt;
    return std::string(text.substr(valueStart, close - valueStart));
}

// The text that the generic device template makes for the device; logs what failed and answers nothing.
std::optional<std::string> readDeviceTemplate(const fs::path& profiles, const kf::settings::DeviceDescription& device)
{
    const fs::path file = profiles / kDeviceTemplateFile;
    try {
        return kf::settings::expandDeviceTemplate(kf::settings::readProfileTemplate(file), device);
    } catch (...) {
        kf::core::hresultFromCurrentException("the device template " + file.string());
        WriteLog("GenerateDefaults FAILED 2\r\n");
        return std::nullopt;
    }
}

} // namespace

// The exact name is tried first; the folder is searched only for an extension in other case, such
// as ".KF". The stem must match in exact case. A folder that cannot be read ends the loop and
// gives an empty path, which the caller takes as having no template.
fs::path scannerTemplateFile(const fs::path& profiles, const std::string& hardware)
{
    std::error_code error;
    if (const fs::path exact = profiles / (hardware + ".kf"); fs::is_regular_file(exact, error)) return exact;
    for (fs::directory_iterator it(profiles, error), end; !error && it != end; it.increment(error)) {
        const fs::path& file = it->path();
        std::error_code kind;
        if (file.stem() == hardware && kf::core::equalsNoCase(file.extension().string(), ".kf") && it->is_regular_file(kind))
            return file;
    }
    return {};
}

// The name becomes a registry key and a template's file name. A backslash would split the key
// path, and a square bracket would break the bracketed key lines of registry text. The limit of
// 255 counts UTF-8 bytes, so names with non-ASCII letters reach it with fewer characters.
bool isUsableHardwareName(std::string_view name)
{
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    if (!kf::core::isValidUtf8(name)) return false;
    // The cast matters: where char is signed, the bytes of non-ASCII letters are negative and
    // would otherwise pass for control characters.
    for (const char c : name)
        if (c == '\\' || c == '[' || c == ']' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    // Compared without case because registry key names ignore it: "global" would open the same key
    // as "Global".
    return std::none_of(std::begin(kReservedNames), std::end(kReservedNames),
                        [&](std::string_view reserved) { return kf::core::equalsNoCase(reserved, name); });
}

// Reads fixed-size records until the stream ends or fails, and keeps what was read up to then. The
// order of the answer matters, since a default event may take the first link of a type.
LinkList readLinkRecords(IStream& links)
{
    LinkList list;
    int loaded = 0;
    for (;;) {
        LinkCacheRecord record{};
        ULONG read = 0;
        if (FAILED(links.Read(&record, sizeof record, &read)) || read == 0) break;
        // A short read leaves the rest of the record zeroed, so it must not be used as a link.
        if (read < sizeof record) {
            kf::core::logWarning("the link cache ends in a piece of a record; the links before it are used");
            break;
        }
        WriteLog("CExeModule::GenerateDefaults() pLinkStream->Read\n");
        const auto name = recordText(record.Name, sizeof record.Name);
        const auto exts = recordText(record.Exts, sizeof record.Exts);
        const auto id = recordText(record.LkID, sizeof record.LkID);
        // A full record has been consumed by now, so skipping this one leaves the stream at the
        // start of the next.
        if (!name || !exts || !id) {
            kf::core::logWarning("skipping a link cache record whose text is cut or not UTF-8");
            continue;
        }
        ++loaded;
        WriteLog("CExeModule::GenerateDefaults() Loaded link %d\r\n", loaded);
        WriteLog(" - Name : %s\r\n", name->c_str());
        WriteLog(" - Exts : %s\r\n", exts->c_str());
        WriteLog(" - LkID : %s\r\n", id->c_str());
        // The class id in the signature overrides the type stored in the record, whatever that
        // type is.
        const DWORD type = id->find(kSpecialLinkClass) != std::string::npos ? kf::settings::kLinkTypeSpecial
                                                                            : record.LinkType;
        list.push_back(TemplateLink{*name, *id, record.LinkFlags, type});
    }
    // Stable, so that apart from folder links moving to the front the cache's order holds: FTP,
    // folder, mail becomes folder, FTP, mail.
    std::stable_partition(list.begin(), list.end(),
                          [](const TemplateLink& link) { return kf::core::toUpper(link.LkID).find(kFolderLinkClass) != std::string::npos; });
    // These two are added after the reordering and so stay last, behind the real links. They are
    // there even when the stream held no usable record.
    list.push_back(TemplateLink{"Still Image Client", kStillImageLinkId, 0, kf::settings::kLinkTypeStillImage});
    list.push_back(TemplateLink{"No destinations available", kUnknownLinkId, 0, kf::settings::kLinkTypeUnknown});
    return list;
}

LinkList readLinkList(IKeyfoldConfig& store, bool refresh)
{
    ComPtr<IStorage> cache;
    const HRESULT hr = store.LoadLinkInfo(refresh ? 1 : 0, cache.put());
    WriteLog("CExeModule::GenerateDefaults() pConfig->LoadLinkInfo %08X\n", static_cast<unsigned>(hr));
    // A cache that cannot be loaded gives a wholly empty list, without the two fixed entries that
    // readLinkRecords adds. The same holds when the stream is absent.
    if (FAILED(hr) || !cache) return {};
    ComPtr<IStream> links;
    if (FAILED(cache->OpenStream("LINKS", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, links.put())) || !links) {
        kf::core::logWarning("the link cache has no LINKS stream: defaults are made without destinations");
        return {};
    }
    WriteLog("CExeModule::GenerateDefaults() pConfig.CoCreateInstance\n");
    return readLinkRecords(*links);
}

// Two failures are kept apart. If the component cannot be created, the mask is 0 and defaults are
// made without OCR formats; if it exists but cannot tell its formats, the answer is empty and
// GenerateScannerDefaults gives up this run rather than store defaults that lack them.
std::optional<DWORD> GetOcrFormatMask()
{
    ComPtr<IKFConversion> conversion;
    if (FAILED(CoCreateInstance(CLSID_KFConversion, nullptr, CLSCTX_ALL, IKFConversion::iid, conversion.putVoid())) ||
        !conversion)
        return DWORD{0};
    DWORD mask = 0;
    BSTR engine;
    const HRESULT hr = conversion->GetEngineCapabilities(&mask, &engine);
    if (FAILED(hr)) {
        kf::core::logWarning("the conversion component cannot tell its OCR formats (" + kf::core::messageForHResult(hr) +
                             ")");
        return std::nullopt;
    }
    return mask;
}

// With updateOnly the scanner's stored events are adjusted; without it the whole text is imported.
// The device description serves only when the scanner has no template file of its own, and may be
// null. False means that a needed step failed or that there was no template text.
bool GenerateScannerDefaults(const fs::path& profiles, const std::string& root, const std::string& linkProfiles,
                             const std::string& hardware, const LinkList& links, bool updateOnly,
                             const std::function<bool()>& isMailClientInstalled,
                             const kf::settings::DeviceDescription* device)
{
    WriteLog("GenerateDefaults (%s,%s,,%08X)\r\n", root.c_str(), hardware.c_str(), updateOnly ? 1u : 0u);
    std::error_code error;
    std::string text;
    // The generic template is optional: if absent, the scanner's text stands alone. If present but
    // unreadable, the generation fails.
    if (const fs::path generic = profiles / "Keyfold.kf4"; fs::exists(generic, error)) {
        try {
            // The added line break keeps the first line of the next template from joining a last
            // line that has no ending.
            text = kf::settings::readProfileTemplate(generic) + "\n";
        } catch (...) {
            kf::core::hresultFromCurrentException("reading the generic profile template");
            return false;
        }
    }
    std::string gamma;
    if (const fs::path own = scannerTemplateFile(profiles, hardware); !own.empty()) {
        // Gamma comes from the scanner's own file alone; for a device description it stays empty.
        gamma = kf::settings::ReadTemplateGamma(own);
        const auto scannerText = readScannerTemplate(own);
        if (!scannerText) return false;
        text += *scannerText;
    } else if (device) {
        const auto deviceText = readDeviceTemplate(profiles, *device);
        if (!deviceText) return false;
        text += *deviceText;
    }
    if (text.empty()) return false;

    const std::optional<DWORD> mask = GetOcrFormatMask();
    if (!mask) {
        WriteLog("GenerateDefaults: no OCR formats, %s waits for the next generation\r\n", hardware.c_str());
        return false;
    }
    WriteLog("OCRSupport %i\r\n", static_cast<int>(*mask));
    kf::settings::TemplateInputs inputs;
    inputs.links = links;
    inputs.formatMask = *mask;
    inputs.profileLocking = kf::shared::IsProfileLockingEnabled();
    inputs.gammaText = gamma;
    inputs.isMailClientInstalled = isMailClientInstalled;
    // The roots are set for an import only. An update leaves them out so that the expanded text
    // keeps its %ROOT% marks, by which UpdateDefaultEvents finds the sections.
    if (!updateOnly) {
        kf::settings::TemplateRoots roots{root, linkProfiles, {}};
        // An unknown pictures folder does not stop the generation: the path stays empty and the
        // error is logged.
        try {
            roots.pictures = kf::core::folderPath(kf::core::Folder::Pictures).string();
        } catch (...) {
            kf::core::hresultFromCurrentException("the pictures folder");
        }
        inputs.roots = roots;
    }
    std::string expanded;
    try {
        expanded = kf::settings::expandProfileTemplate(text, inputs).text;
    } catch (...) {
        kf::core::hresultFromCurrentException("expanding the profile templates of " + hardware);
        return false;
    }
    if (updateOnly) return UpdateDefaultEvents(expanded, hardware);

    // The registry text is kept for the import only: an update makes no file.
    fs::path tempFile;
    if (!kf::settings::GetDefaultsTempFile(tempFile)) {
        WriteLog("GenerateDefaults FAILED 1\r\n");
        return false;
    }

    const std::vector<std::string> trees = {kf::settings::productPath(hardware), kf::settings::productPath("LinkProfiles")};
    const bool recorded = kf::settings::RecordDefaults(expanded, tempFile, trees);
    // The text was only the import's input, whatever became of the import (its log names what failed).
    if (const DWORD error = kf::core::deleteFile(tempFile); error != ERROR_SUCCESS)
        kf::core::logWarning("the registry text " + tempFile.string() +
                             " cannot be removed: " + kf::core::messageForHResult(HRESULT_FROM_WIN32(error)));
    // Tested after the file is removed, so a failed import does not leave the text behind.
    if (!recorded) {
        WriteLog("GenerateDefaults: the defaults of %s were not imported\r\n", hardware.c_str());
        return false;
    }
    // This reads the events back from the settings store, so it has to follow the import. It
    // returns nothing: if it fails, the defaults keep their U.S. sizes and the generation still
    // succeeds.
    AdaptDefaultsToMetricPaper(hardware);
    return true;
}

// Goes through the stored events and looks up each one's section in the text, so events that exist
// only in the template are not added. False means the store or its event list was not available;
// an event that is skipped or cannot be stored does not change the answer.
bool UpdateDefaultEvents(std::string_view text, const std::string& hardware)
{
    const ComPtr<IKeyfoldConfig> store = CreateSettingsStore();
    LONG count = 0;
    if (!store || FAILED(store->LoadEventInfo(hardware, &count))) return false;
    constexpr std::string_view kSectionStart = "[%ROOT%";
    for (LONG index = 0; index < count; ++index) {
        _KFEVENT event{};
        // Events the user has edited are left alone, as is one that cannot be read.
        if (FAILED(store->GetEvent(index, &event)) || (event.flags & KFCNFGFLAG_USEREDIT)) continue;
        const std::string keyname = fieldText(event.keyname);
        // The closing bracket belongs to the search text: without it, "Event1" would also match
        // the section of "Event10".
        const std::string head = std::string(kSectionStart) + "\\EventProfiles\\" + keyname + "]";
        const auto start = text.find(head);
        if (start == std::string_view::npos) continue;
        // The section runs to the next key of the scanner, or to the end of the text.
        auto end = text.find(kSectionStart, start + head.size());
        // The last section of the text has no key after it.
        if (end == std::string_view::npos) end = text.size();
        const auto link = sectionValue(text, start, end, "\"Link\"=\"", "\"");
        const auto digits = sectionValue(text, start, end, "\"Transfer\"=dword:", "");
        // Both values must be present; an event is not updated by halves.
        if (!link || !digits) continue;
        // Checked before std::stoul, which throws on text without digits and would accept a
        // shorter number followed by other characters. Eight hexadecimal digits always fit a
        // DWORD: 0000001A becomes 26.
        const bool hex = std::all_of(digits->begin(), digits->end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
        if (!hex) {
            kf::core::logWarning("the template's Transfer of event " + keyname + " is not eight hexadecimal digits: the event stays");
            continue;
        }
        const auto transfer = static_cast<DWORD>(std::stoul(*digits, nullptr, 16));
        // An event that already has both values is not written again.
        if (transfer == event.transfer && *link == fieldText(event.Link)) continue;
        // The link is copied before the transfer is set, and a link too long for its field leaves
        // the stored event with both of its old values.
        if (!kf::core::copyToField(event.Link, *link)) {
            kf::core::logWarning("the template's Link of event " + keyname + " does not fit the event: the event stays");
            continue;
        }
        event.transfer = transfer;
        if (FAILED(store->StoreEventInfo(hardware, &event)))
            kf::core::logWarning("the updated event " + keyname + " of " + hardware + " was not stored");
    }
    return true;
}

} // namespace kf::tray
