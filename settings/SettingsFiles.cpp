/*
 * Settings files are given a path once and keep it: a nonempty "IniFile" string is answered as
 * recorded, without a look at whether the file exists. Otherwise a new name is made and the file
 * work is done before the path is recorded, so a failed copy or write leaves no record and the
 * next call starts afresh.
 */
#include "settings/SettingsFiles.h"

#include "platform/core/Files.h"
#include "platform/core/Guid.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "settings/ProductKey.h"

namespace kf::settings {
namespace {

using kf::registry::Key;

constexpr std::string_view kIniFile = "IniFile";

std::filesystem::path newFileInUserFolder()
{
    return kf::core::ensureFolder(kf::core::Folder::UserAppData) / newSettingsFileName();
}

} // namespace

std::string newSettingsFileName()
{
    std::string name = GUID::create().toString();
    name.front() = 'K';
    name.back() = 'F';
    return name + ".ini";
}

std::string driverSettingsFile(Key& key, const std::optional<std::filesystem::path>& templateFile)
{
    if (auto recorded = key.readString(kIniFile); recorded && !recorded->empty()) return *recorded;
    const std::filesystem::path target = newFileInUserFolder();
    if (templateFile) {
        const DWORD error = kf::core::copyFile(*templateFile, target, true);
        // A missing template is no failure: the new path is still recorded below, just without a
        // file behind it.
        if (error && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            kf::core::throwWin32(error, "copying the driver settings template " + templateFile->string());
    }
    key.writeString(kIniFile, target.string());
    return target.string();
}

std::string ocrSettingsFile()
{
    Key key = Key::create(HKEY_CURRENT_USER, productPath("Global", "OCRSettings"));
    if (auto recorded = key.readString(kIniFile); recorded && !recorded->empty()) return *recorded;
    const std::string olderPath = productPath("OCRSettings");
    if (auto older = Key::tryOpen(HKEY_CURRENT_USER, olderPath)) {
        const auto moved = older->readString(kIniFile);
        // The handle is closed before the key itself is deleted below.
        older.reset();
        if (moved && !moved->empty()) {
            // The path is recorded in the new place before the older key goes. If the deletion
            // fails, a warning is enough, because the next call finds the new record and never
            // looks at the older key.
            key.writeString(kIniFile, *moved);
            if (const LONG error = RegDeleteTree(HKEY_CURRENT_USER, olderPath.c_str()))
                kf::core::logWarning("could not remove the older OCR settings key: " + kf::core::messageForWin32(error));
            return *moved;
        }
    }
    const std::filesystem::path target = newFileInUserFolder();
    kf::core::writeFileAtomically(target, {});
    key.writeString(kIniFile, target.string());
    return target.string();
}

} // namespace kf::settings
