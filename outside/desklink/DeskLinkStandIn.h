#pragma once
// The DeskLink stand-in's objects: the application, its folder service and its folders, over file-system
// folders. Each call reads the script (StandInScript.h) again, logs itself in the journal and may meet a
// scripted fault. Written from what the desktop link asks of DeskLink, nothing more.
#include "interfaces/RarevEzovAutomation.h"
#include "platform/com/ComObject.h"

#include <mutex>
#include <string>

namespace kf::desklink {

// The value every folder asks CreateSubfolder for.
constexpr LONG kStandInCreationValue = 0x444C;

// The location folder: the script's Location, else the user's Documents folder; no closing "/".
std::string standInLocation();

class StandInFolder final : public kf::com::ComObject<StandInFolder, IRarevEzovFolder> {
public:
    // path ends with "/".
    explicit StandInFolder(std::string path) : m_path(std::move(path)) {}

    HRESULT get_Path(BSTR* path) override;
    HRESULT get_CreationValue(LONG* value) override;
    HRESULT get_LocationPath(BSTR* path) override;
    HRESULT CreateSubfolder(const BSTR& name, LONG creationValue, IRarevEzovFolder** folder) override;
    HRESULT NameAvailable(const BSTR& itemName, BOOL* available) override;
    HRESULT SubfolderFromPath(const BSTR& path, IRarevEzovFolder** folder) override;

private:
    const std::string m_path;
};

class StandInFolderService final : public kf::com::ComObject<StandInFolderService, IRarevEzovFolderService> {
public:
    HRESULT FolderFromPath(const BSTR& path, IRarevEzovFolder** folder) override;
    HRESULT get_LocationFolder(IRarevEzovFolder** folder) override;
    HRESULT SetFolderLocation(IRarevEzovFolder* folder, const BSTR& path) override;
    HRESULT SetCurrentFolder(const BSTR& base, const BSTR& directory) override;
    HRESULT get_CurrentFolder(BSTR* path) override;
};

class StandInApplication final : public kf::com::ComObject<StandInApplication, IRarevEzovApplication> {
public:
    HRESULT AfterLoading() override;
    HRESULT get_FolderService(IRarevEzovFolderService** service) override;
    HRESULT put_ImportFolder(IRarevEzovFolder* folder) override;
    HRESULT Import(const BSTR& source, const BSTR& itemName, BOOL flag1, BOOL firstDocument, BOOL flag3, BSTR* result) override;
    HRESULT FinishImports(BOOL flag1, BOOL flag2) override;

private:
    std::mutex m_mutex;
    std::string m_importFolder;  // ends with "/"; empty until put_ImportFolder
};

// The folder object of an existing absolute directory (a "/" appended when missing); throws HResultError:
// E_INVALIDARG for a relative or empty path, E_ACCESSDENIED for a refused one,
// HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) when there is no such directory.
ComPtr<IRarevEzovFolder> folderFromPath(const std::string& path);

} // namespace kf::desklink
