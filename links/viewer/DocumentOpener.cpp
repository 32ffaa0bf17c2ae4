/*
 * Opens a document by finding the content type's default desktop entry and handing it to the
 * starter, and turns each failure into the id of a text plus an error code. open() checks that the
 * path exists, tries the default, and for bitmaps goes on to other entries. Default ids are
 * remembered in the opener, so a changed default is not noticed during its lifetime.
 */
#include "links/viewer/DocumentOpener.h"

#include "platform/shell/ContentType.h"
#include "platform/shell/DefaultHandler.h"
#include "platform/shell/EntryLaunch.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <sys/stat.h>

namespace kf::viewer {
namespace {

constexpr std::size_t kLongestEntryId = 255;  // a file name

bool isBitmap(const std::filesystem::path& document)
{
    std::string extension = documentExtension(document);
    return extension == ".BMP";
}

} // namespace

std::string documentExtension(const std::filesystem::path& path)
{
    // Only the file name is searched, so "/scans/job.1/scan" has no extension, whereas ".scan"
    // gives ".SCAN".
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    std::string extension = name.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return extension;
}

DocumentOpener::DocumentOpener(EntryStarter starter) : m_starter(std::move(starter))
{
    if (!m_starter) m_starter = [](const shell::DesktopEntry& entry, const std::vector<std::filesystem::path>& files) {
        return shell::startEntry(entry, files);
    };
}

OpenOutcome DocumentOpener::open(const std::filesystem::path& document)
{
    struct stat info {};
    // lstat does not follow links, so a link whose target is gone passes this check and is judged
    // by the later steps.
    if (::lstat(document.c_str(), &info) != 0) {
        const int error = errno;
        return {error == EACCES ? kTextAccessDenied : kTextNotFound, kf::core::hresultFromErrno(error)};
    }
    const OpenOutcome outcome = openWithDefault(document);
    if (outcome.opened() || !isBitmap(document)) return outcome;
    // A bitmap whose default program failed: any other program that opens bitmaps will do.
    const auto defaultId = defaultEntryId("image/bmp");
    for (const auto& entry : shell::DesktopEntry::entriesFor("image/bmp")) {
        // The default has just failed, so it is not started again.
        if (defaultId && entry.file.filename() == *defaultId) continue;
        if (start(entry, document).opened()) return {kTextOpened, S_OK};
    }
    // When no other program works either, the default's failure is reported, not the last one
    // tried.
    return outcome;
}

OpenOutcome DocumentOpener::openWithDefault(const std::filesystem::path& document)
{
    const auto id = defaultEntryId(shell::contentTypeOf(document));
    if (!id) return {kTextNoAssociation, S_OK};
    const auto entry = shell::DesktopEntry::find(*id);
    if (!entry || !entry->available()) return {kTextAssociationBroken, S_OK};
    return start(*entry, document);
}

std::optional<std::string> DocumentOpener::defaultEntryId(const std::string& type)
{
    const auto known = m_defaults.find(type);
    if (known != m_defaults.end()) return known->second;
    auto id = shell::defaultTypeHandlerId(type, kLongestEntryId);
    // A type without a default is stored too, as an empty value, so it is not looked up again.
    m_defaults.emplace(type, id);
    return id;
}

OpenOutcome DocumentOpener::start(const shell::DesktopEntry& entry, const std::filesystem::path& document)
{
    // Checked before starting, so that an unreadable command is reported as a broken association
    // and not as a start error.
    if (!shell::entryLaunchCommands(entry, {document})) return {kTextAssociationBroken, S_OK};
    const HRESULT hr = m_starter(entry, {document});
    if (SUCCEEDED(hr)) return {kTextOpened, hr};
    if (hr == E_ACCESSDENIED) return {kTextAccessDenied, hr};
    // Out of memory, or of processes the system lets us start (EAGAIN).
    if (hr == HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY) || hr == E_OUTOFMEMORY || hr == HRESULT_FROM_WIN32(ERROR_NO_SYSTEM_RESOURCES))
        return {kTextOutOfMemory, hr};
    return {kTextOtherError, hr};
}

} // namespace kf::viewer
