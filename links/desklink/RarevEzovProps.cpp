/*
 * Shows and stores the link's default folder and its check box for the brokers given to the page
 * as objects. Opening collects the brokers and the pane on the GUI thread, reads the registry and
 * prepares the pane on a worker, then fills the controls back on the GUI thread. Apply writes the
 * folder and the tick below each broker's link key. m_currentFolder carries the folder between
 * these steps, and the base page's poll updates it as the selection moves.
 */
#include "links/desklink/RarevEzovProps.h"

#include "interfaces/ILinkManagement.h"
#include "links/desklink/DeskLinkSettings.h"
#include "platform/core/HResult.h"
#include "platform/registry/Registry.h"

#include <vector>

namespace kf::desklink {
namespace {

using kf::core::HResultError;
using kf::registry::Key;

// Program paths of this size or more are dropped, so 259 bytes is the longest kept; the page then
// keeps its own icon.
constexpr std::size_t kMaxPathBytes = 260;
constexpr const char* kDeskLinkSubkey = "\\RuriDidi DeskLink";

} // namespace

CRarevEzovProps::CRarevEzovProps() : RarevEzovPage(propertiesPageTemplate()) {}

HRESULT CRarevEzovProps::Show(unsigned showCommand)
{
    if (!isWindow()) return E_UNEXPECTED;
    if (kf::ui::Frame* owner = frame()) owner->setContextHelp(true);
    return RarevEzovPage::Show(showCommand);
}

bool CRarevEzovProps::onInitDialog()
{
    RarevEzovPage::onInitDialog();
    showOwnIcon();
    holdChoiceUntilOpened();
    if (kf::ui::Frame* owner = frame())
        owner->setCaption(deskLinkString(IDS_LINK_PROPERTIES_CAPTION));
    // Must be set before onWorker, whose work captures a copy. It is null when the pane could not
    // be made; the preparation is then skipped.
    m_pane = folderPane();

    std::vector<ComPtr<ILinkManagement>> brokers;
    for (const ComPtr<IUnknown>& object : objects()) {
        ComPtr<ILinkManagement> broker;
        if (object && SUCCEEDED(object->QueryInterface(ILinkManagement::iid, broker.putVoid())) && broker) brokers.push_back(broker);
    }

    onWorker<Opening>(
        [brokers, pane = m_pane] {
            Opening o;
            // One broker without a container ends the opening before the pane is prepared. With
            // several brokers, the link key of the last one goes to the preparation.
            for (const ComPtr<ILinkManagement>& broker : brokers) {
                BSTR container;
                if (FAILED(broker->GetStorageContainer(&container)) || container.empty()) {
                    o.containerFailed = true;
                    return o;
                }
                o.linkKey = container + kLinkKeySuffix;
                if (const auto folder = FolderValue::read(*o.linkKey, kDefaultFolderValue)) o.currentFolder = *folder;
                // Only the value 1 means ticked; a missing value, 0 or 2 reads as false.
                if (const auto key = Key::tryOpen(HKEY_CURRENT_USER, *o.linkKey)) o.scanToCurrent = key->readDword(kScanToSelFolderValue) == 1u;
                if (const auto key = Key::tryOpen(HKEY_CURRENT_USER, *o.linkKey + kDeskLinkSubkey)) {
                    o.executablePath = key->readString(kExecutablePathValue).value_or("");
                    if (o.executablePath.size() >= kMaxPathBytes) o.executablePath.clear();
                }
            }
            if (pane) {
                PreparationInput input;
                input.currentFolder = o.currentFolder;
                input.linkKey = o.linkKey;
                input.setUpInFull = true;
                input.writeScanToSelFolder = true;
                input.scanToCurrent = o.scanToCurrent;
                o.pane = prepareFolderPane(*pane, std::move(input));
            }
            return o;
        },
        [this](Opening& o) {
            // Comes before the early return, or the check box would stay disabled after a failed
            // opening.
            openingAnswered();
            if (o.containerFailed) return;  // the dialog's own icon, an empty label, the box cleared, no poll
            m_scanToCurrent = o.scanToCurrent;
            // preparationDone replaces this when there is a pane. Without one it keeps the stored
            // folder, so Apply writes that back instead of an empty text.
            m_currentFolder = o.currentFolder;
            button(IDC_SCAN_TO_CURRENT).setCheck(m_scanToCurrent ? kf::ui::BST_CHECKED : kf::ui::BST_UNCHECKED);
            showProgramIcon(o.executablePath);
            // False because the check box was set above, where it is also set for a page without a
            // pane.
            if (m_pane) preparationDone(o.pane, false);
        });
    return true;
}

void CRarevEzovProps::onCommand(int id, int code)
{
    if (id == IDC_SCAN_TO_CURRENT) {
        m_scanToCurrent = scanToCurrentTicked();
        if (!isDirty()) setDirty(true);
    }
    RarevEzovPage::onCommand(id, code);
}

HRESULT CRarevEzovProps::applyPage()
{
    if (!isDirty()) return S_OK;
    bool stored = true;
    for (const ComPtr<IUnknown>& object : objects()) {
        ComPtr<ILinkManagement> broker;
        if (!object || FAILED(object->QueryInterface(ILinkManagement::iid, broker.putVoid())) || !broker) continue;
        BSTR container;
        if (const HRESULT hr = broker->GetStorageContainer(&container); FAILED(hr) || container.empty()) {
            storeFailed(FAILED(hr) ? hr : E_UNEXPECTED);
            stored = false;
            // A broker that fails does not keep the others from being written; the failure is
            // remembered in stored.
            continue;
        }
        try {
            const std::string documents = documentsFolder();
            Key link = Key::create(HKEY_CURRENT_USER, container + kLinkKeySuffix);
            link.writeString(kDefaultFolderValue, m_currentFolder);
            // Location is written only when the folder's path contains the documents folder, as
            // /home/u/Documents/Scans contains /home/u/Documents. Otherwise an earlier Location
            // stays.
            if (m_currentFolder.find(documents) != std::string::npos) link.writeString(kLocationValue, documents);
            link.writeDword(kScanToSelFolderValue, scanToCurrentTicked() ? 1u : 0u);
        } catch (const HResultError& error) {
            storeFailed(error.hresult());
            stored = false;
        }
    }
    // After any failure the page stays dirty, so the next Apply writes again instead of returning
    // at the top.
    if (stored) setDirty(false);
    putBackCurrentFolder();
    return S_OK;
}

} // namespace kf::desklink
