/*
 * Shows the folders below a root in a tree view and hands the selected one to callers as a COM
 * object. FolderTree reads directories as they are opened and reports each selection to the pane,
 * which stores the path for get_SelectedFolder. FolderFromPath sets the root path from DeskLink's
 * location folder; putref_SelectedFolder then applies that root to the tree and selects, so it
 * needs a root set earlier. The selected path, the root path and the service are shared under
 * m_mutex, which is released before the tree is changed, because tree notifications lock it again.
 */
#include "outside/desklink/FolderPane.h"

#include "platform/com/Activation.h"
#include "platform/core/Log.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/GuiThread.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <vector>

namespace kf::desklink {

namespace fs = std::filesystem;
using namespace kf::ui;

namespace {

// The folders the pane hands out know their path, so that asking for it costs no call into DeskLink;
// the rest of a folder's members go to DeskLink's own folder of that path.
struct IPaneFolder : IUnknown {
    // An identifier of the pane's own: putref_SelectedFolder queries for it to tell the folders
    // made here from others.
    static constexpr IID iid = makeGuid("5B0C2E71-8E3D-4B7A-9F0E-3C1D2A6B7E41");
    virtual std::string panePath() const = 0;

protected:
    // Protected, so nobody can delete a folder through this interface; its life ends by Release.
    ~IPaneFolder() = default;
};

// A folder known by its path, with DeskLink's folder fetched only when a member needs it. The
// folder may be null at the start, as in get_SelectedFolder; the service may be null too, and then
// only the path can be answered.
class PaneFolder final : public kf::com::ComObject<PaneFolder, IRarevEzovFolder, IPaneFolder> {
public:
    PaneFolder(std::string path, ComPtr<IRarevEzovFolder> folder, ComPtr<IRarevEzovFolderService> service)
        : m_path(std::move(path)), m_folder(std::move(folder)), m_service(std::move(service)) {}

    std::string panePath() const override { return m_path; }
    HRESULT get_Path(BSTR* path) override
    {
        if (!path) return E_POINTER;
        *path = m_path;
        return S_OK;
    }
    HRESULT get_CreationValue(LONG* value) override { return withFolder([&](IRarevEzovFolder& f) { return f.get_CreationValue(value); }); }
    HRESULT get_LocationPath(BSTR* path) override { return withFolder([&](IRarevEzovFolder& f) { return f.get_LocationPath(path); }); }
    HRESULT CreateSubfolder(const BSTR& name, LONG creationValue, IRarevEzovFolder** folder) override
    {
        return withFolder([&](IRarevEzovFolder& f) { return f.CreateSubfolder(name, creationValue, folder); });
    }
    HRESULT NameAvailable(const BSTR& itemName, BOOL* available) override
    {
        return withFolder([&](IRarevEzovFolder& f) { return f.NameAvailable(itemName, available); });
    }
    HRESULT SubfolderFromPath(const BSTR& path, IRarevEzovFolder** folder) override
    {
        return withFolder([&](IRarevEzovFolder& f) { return f.SubfolderFromPath(path, folder); });
    }

private:
    template <typename F> HRESULT withFolder(F&& call)
    {
        // The first call that needs DeskLink's folder looks it up, and later calls reuse it. A
        // failed lookup stores nothing, so the next call tries again. Success without a folder
        // becomes E_POINTER, which keeps the call below from using a null pointer.
        if (!m_folder) {
            if (!m_service) return E_UNEXPECTED;
            const HRESULT hr = m_service->FolderFromPath(m_path, m_folder.put());
            if (FAILED(hr)) return hr;
            if (!m_folder) return E_POINTER;
        }
        return call(*m_folder);
    }

    const std::string m_path;
    ComPtr<IRarevEzovFolder> m_folder;
    ComPtr<IRarevEzovFolderService> m_service;
};

std::string withSlash(std::string path)
{
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

// The name a folder shows: its last path element.
std::string folderName(const std::string& path)
{
    // Drops one closing slash first: "/data/scans/" gives "scans". The root "/" has no last
    // element and is shown as it is.
    const std::string trimmed = path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
    const auto slash = trimmed.rfind('/');
    return slash == std::string::npos || slash + 1 == trimmed.size() ? trimmed : trimmed.substr(slash + 1);
}

// The subdirectories of a folder, sorted; symbolic links are not followed.
std::vector<std::string> subfolders(const std::string& path)
{
    std::vector<std::string> names;
    std::error_code ec;
    // The error code form does not throw on a folder that is missing or cannot be read: the list
    // is then empty, or ends where reading failed.
    for (fs::directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec so that one entry whose type cannot be read is skipped without ending
        // the loop.
        std::error_code statError;
        if (fs::is_directory(it->symlink_status(statError))) names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Whether a folder has a subfolder (symbolic links not followed); stops at the first.
bool hasSubfolder(const std::string& path)
{
    std::error_code ec;
    for (fs::directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statError;
        if (fs::is_directory(it->symlink_status(statError))) return true;
    }
    return false;
}

constexpr int kTreeId = 1; // help anywhere in the pane reaches the page as a request for control 1

DialogTemplate paneTemplate()
{
    DialogTemplate t;
    t.id = 1;
    t.style = kChild;
    // The size is only a placeholder; CreateControlWindow stretches the tree over the area it is
    // given.
    t.controls = {{kTreeId, ControlKind::TreeView, "", {0, 0, 10, 10}, kTabStop | kHasButtons | kBorder | kShowSelectionAlways}};
    return t;
}

} // namespace

// The pane's window: one tree view over the folders below the root.
class FolderTree final : public Dialog {
public:
    // Keeps a reference to the pane and calls it on each selection, so the pane must outlive the
    // tree; the pane's destructor sees to that by destroying the tree itself.
    explicit FolderTree(StandInFolderPane& pane) : Dialog(paneTemplate()), m_pane(pane) {}

    TreeView& tree() { return treeView(kTreeId); }

    // Shows the folders below root (ending with "/"); nothing changes when it is the root shown.
    void setRoot(const std::string& root)
    {
        // Returning early keeps the opened branches and the selection when the same root is set
        // again.
        if (root == m_root && tree().getRoot()) return;
        m_root = root;
        // Both tables are emptied before the items go, so a notification sent during the deletion
        // finds no path in onNotify and is ignored. Old item handles must not stay either, as a
        // new item could get the same one.
        m_paths.clear();
        m_listed.clear();
        tree().deleteAllItems();
        const TreeItem item = addItem(TreeView::kRoot, folderName(root), root);
        list(item);
        tree().expand(item, true);
    }
    const std::string& root() const { return m_root; }

    // Opens the way to path and selects it; false when it is not below the root or not there.
    bool select(const std::string& path)
    {
        // The root ends with "/", so a root of "/data/" does not match "/database/". A path equal
        // to the root leaves nothing to walk and selects the root item.
        if (m_root.empty() || path.compare(0, m_root.size(), m_root) != 0) return false;
        TreeItem item = tree().getRoot();
        std::string rest = path.substr(m_root.size());
        while (item && !rest.empty()) {
            // Takes one name per round: under the root "/data/", the path "/data/a/b/" leaves
            // "a/b/", which gives "a", then "b", then nothing.
            const auto slash = rest.find('/');
            const std::string name = rest.substr(0, slash);
            rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
            // Must come before getChild, since an item has no children in the tree until it is
            // listed.
            list(item);
            tree().expand(item, true);
            TreeItem child = tree().getChild(item);
            while (child && tree().getItemText(child) != name) child = tree().getNextSibling(child);
            item = child;
        }
        // A name that was not found ended the walk with a null item. The selection is then
        // unchanged, though the folders passed on the way stay open.
        if (!item) return false;
        tree().selectItem(item);
        tree().ensureVisible(item);
        return true;
    }

protected:
    LRESULT onNotify(int, int code, NotifyInfo& info) override
    {
        const auto found = m_paths.find(info.treeItem);
        // Items without a recorded path are ignored, which covers one still being inserted, as
        // addItem stores its path only afterwards.
        if (found == m_paths.end()) return 0;
        if (code == TVN_ITEMEXPANDED) list(info.treeItem);
        if (code == TVN_SELCHANGED) m_pane.selectionChanged(found->second);
        return 0;
    }

private:
    TreeItem addItem(TreeItem parent, const std::string& text, const std::string& path)
    {
        const TreeItem item = tree().insertItem(parent, text);
        m_paths[item] = path;
        return item;
    }
    // Lists the subfolders of the item once; each that has subfolders of its own shows that it can open,
    // and lists them when it does.
    void list(TreeItem item)
    {
        // A second request returns here, so expanding a folder again adds no duplicates, and
        // folders created on disk later do not show up in an item already listed.
        if (!m_listed.insert(item).second) return;
        const std::string path = m_paths[item];
        // Clears the earlier mark, because the subfolders seen by hasSubfolder may be gone by now;
        // the item then no longer offers to open.
        tree().setItemHasChildren(item, false);
        for (const std::string& name : subfolders(path)) {
            const std::string childPath = path + name + "/";
            const TreeItem child = addItem(item, name, childPath);
            // Looks just one level further down, so a deep hierarchy is never read as a whole.
            if (hasSubfolder(childPath)) tree().setItemHasChildren(child, true);
        }
    }

    StandInFolderPane& m_pane;
    std::string m_root;
    std::map<TreeItem, std::string> m_paths;
    std::set<TreeItem> m_listed;
};

StandInFolderPane::StandInFolderPane() = default;

StandInFolderPane::~StandInFolderPane()
{
    // The window is destroyed on the GUI thread, whichever thread releases the pane.
    if (m_tree) onGuiThread([&] { m_tree.reset(); });
}

HRESULT StandInFolderPane::CreateControlWindow(const Window& parent, const Rect& area)
{
    // DestroyControlWindow leaves m_tree set, so a pane gets its control window only once.
    if (m_tree) return E_UNEXPECTED;
    // Held locally until the window exists; after a failed create m_tree is still null and the
    // call can be repeated.
    auto tree = std::make_unique<FolderTree>(*this);
    if (!tree->create(parent)) return E_FAIL;
    tree->window().move(area);
    tree->item(kTreeId).move(Rect{0, 0, area.width(), area.height()});
    tree->window().show(SW_SHOW);
    m_tree = std::move(tree);
    std::string root;
    {
        // Only the copy is made under the lock. setRoot can cause a selection notification, and
        // selectionChanged would then lock m_mutex again on the same thread.
        std::lock_guard lock(m_mutex);
        root = m_rootPath;
    }
    if (!root.empty()) m_tree->setRoot(root);
    return S_OK;
}

HRESULT StandInFolderPane::DestroyControlWindow()
{
    // Only the window goes. The last selected path stays, so get_SelectedFolder still answers
    // afterwards.
    if (m_tree) m_tree->destroyWindow();
    return S_OK;
}

void StandInFolderPane::selectionChanged(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    m_selectedPath = path;
}

HRESULT StandInFolderPane::get_SelectedFolder(IRarevEzovFolder** folder)
{
    if (!folder) return E_POINTER;
    *folder = nullptr;
    std::lock_guard lock(m_mutex);
    // Fails until a first selection has been reported. The folder made below needs no call to
    // DeskLink; if the service was never obtained, its members other than get_Path answer
    // E_UNEXPECTED.
    if (m_selectedPath.empty()) return E_FAIL;
    *folder = PaneFolder::make(m_selectedPath, nullptr, m_service).detach();
    return S_OK;
}

HRESULT StandInFolderPane::putref_SelectedFolder(IRarevEzovFolder* folder)
{
    if (!folder) return E_POINTER;
    std::string path;
    ComPtr<IPaneFolder> known;
    // A folder made by this pane gives its path directly; any other is asked through get_Path, and
    // its path gets the closing slash.
    if (SUCCEEDED(folder->QueryInterface(IPaneFolder::iid, known.putVoid())) && known) {
        path = known->panePath();
    } else {
        BSTR text;
        if (const HRESULT hr = folder->get_Path(&text); FAILED(hr)) return hr;
        path = withSlash(text);
    }
    std::string root;
    {
        std::lock_guard lock(m_mutex);
        root = m_rootPath;
    }
    return onGuiThread([&] {
        // The object can outlast its window after DestroyControlWindow, so both are checked.
        if (!m_tree || !m_tree->isWindow()) return E_UNEXPECTED;
        if (!root.empty()) m_tree->setRoot(root);
        return m_tree->select(path) ? S_OK : E_INVALIDARG;
    });
}

// Returns the cached folder service, or starts DeskLink and caches what it gives. A failure is
// logged but not remembered, so the next call tries again.
HRESULT StandInFolderPane::service(ComPtr<IRarevEzovFolderService>& service)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_service) {
            service = m_service;
            return S_OK;
        }
    }
    // DeskLink starts outside the lock: the selection stays readable meanwhile.
    registerRarevEzovRemoting();
    ComPtr<IRarevEzovApplication> application;
    ComPtr<IRarevEzovFolderService> made;
    HRESULT hr = CoCreateInstance(CLSID_RarevEzovApplication, nullptr, CLSCTX_LOCAL_SERVER, IRarevEzovApplication::iid,
                                  application.putVoid());
    // Success without a pointer is treated as a failure, here and for the service, so the code
    // below never uses null.
    if (SUCCEEDED(hr) && !application) hr = E_NOINTERFACE;
    if (SUCCEEDED(hr)) hr = application->get_FolderService(made.put());
    if (SUCCEEDED(hr) && !made) hr = E_NOINTERFACE;
    if (FAILED(hr)) {
        kf::core::logWarning("folder pane: DeskLink cannot be reached (" + kf::core::nameForHResult(hr) + ")");
        return hr;
    }
    std::lock_guard lock(m_mutex);
    // Another thread may have finished first while the lock was free; its service is then kept and
    // this one dropped, so all callers get the same one.
    if (!m_service) {
        m_service = std::move(made);
        m_application = std::move(application);
    }
    service = m_service;
    return S_OK;
}

HRESULT StandInFolderPane::get_FolderService(IRarevEzovFolderService** result)
{
    if (!result) return E_POINTER;
    *result = nullptr;
    ComPtr<IRarevEzovFolderService> found;
    if (const HRESULT hr = service(found); FAILED(hr)) return hr;
    *result = found.detach();
    return S_OK;
}

HRESULT StandInFolderPane::FolderFromPath(const BSTR& path, IRarevEzovFolder** result)
{
    if (!result) return E_POINTER;
    *result = nullptr;
    ComPtr<IRarevEzovFolderService> folders;
    // A failure is reported as S_OK with a null result, here and just below, so the caller has to
    // test the pointer and not the return value.
    if (FAILED(service(folders))) return S_OK;
    ComPtr<IRarevEzovFolder> folder;
    BSTR folderPath;
    if (FAILED(folders->FolderFromPath(path, folder.put())) || !folder || FAILED(folder->get_Path(&folderPath))) return S_OK;
    // The tree roots where DeskLink's location folder is now: the caller may have moved it.
    ComPtr<IRarevEzovFolder> location;
    BSTR locationPath;
    if (SUCCEEDED(folders->get_LocationFolder(location.put())) && location && SUCCEEDED(location->get_Path(&locationPath))) {
        std::lock_guard lock(m_mutex);
        // The closing slash is what select relies on when it compares paths. If the location
        // cannot be had, the previous root stays. The tree itself follows only at the next
        // putref_SelectedFolder or when the window is created.
        m_rootPath = withSlash(locationPath);
    }
    *result = PaneFolder::make(withSlash(folderPath), folder, folders).detach();
    return S_OK;
}

} // namespace kf::desklink
