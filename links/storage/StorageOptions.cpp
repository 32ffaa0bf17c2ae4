/*
 * Keeps the option records behind the pages' tree and holds the helpers that read and store the
 * pages' settings. The item data of a tree item is the index of its record in m_options, and -1
 * for a heading; hit testing, clicks and help topics depend on that link. Records are appended
 * while the tree is filled from a key, click changes record and picture together, and write puts
 * the records back into a key. The free functions check a stored location, obtain its folder, ask
 * a link broker for its settings container and write a key with rollback.
 */
#include "links/storage/StorageOptions.h"

#include "interfaces/ILinkBroker.h"
#include "links/framework/LinkDialogUtil.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/StringTable.h"
#include "platform/core/Text.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageList.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Messages.h"

namespace kf::links::storage {

using kf::ui::TreeItem;
using kf::ui::TreeView;

// A missing string comes back as empty text, which addLayoutChoices takes as a sign to leave that
// choice out.
std::string storageText(unsigned id)
{
    return kf::core::StringTable::forModule("Storage").text(id).value_or(std::string());
}

TreeItem StorageOptions::addHeading(TreeView& tree, unsigned textId, int image, TreeItem after)
{
    // The pictures are attached only while the tree is empty, so a second heading reuses the list.
    // Magenta is the mask colour and shows as transparent.
    if (tree.getCount() == 0) {
        kf::ui::ImageList images(16, 15);
        images.addMasked(kf::ui::Image::resource("Storage", 204), kf::ui::RGB(0xFF, 0x00, 0xFF));
        tree.setImageList(images);
    }
    return tree.insertItem(TreeView::kRoot, storageText(textId), image, image, -1, after);
}

void StorageOptions::addLayoutChoices(TreeView& tree, TreeItem heading, kf::registry::Key& key)
{
    std::string layout = key.readString(kSelectedLayoutValue).value_or(std::string());
    // A missing value is written back at once, so the key must have been opened with write access.
    if (!key.readString(kSelectedLayoutValue)) {
        layout = storageText(IDS_LAYOUT_TYPE);
        key.writeString(kSelectedLayoutValue, layout);
    }
    const std::string wanted = kf::core::toUpper(layout);
    for (unsigned id : {IDS_LAYOUT_ROOT, IDS_LAYOUT_MONTH, IDS_LAYOUT_WEEK, IDS_LAYOUT_TYPE}) {
        const std::string text = storageText(id);
        if (text.empty()) continue;
        // The stored text names the choice whose display text contains it, ignoring case.
        const bool on = kf::core::toUpper(text).find(wanted) != std::string::npos;
        // Taken before push_back, so it equals the position the new record gets. Skipped texts use
        // up no index: with all four present the choices are 0 to 3.
        const auto index = static_cast<LPARAM>(m_options.size());
        tree.insertItem(heading, text, on ? kImageChoiceOn : kImageChoiceOff, on ? kImageChoiceOn : kImageChoiceOff, index);
        m_options.push_back({on ? kOptionOn : kOptionOff, kOptionChoice, kSelectedLayoutValue, text});
    }
    tree.expand(heading, true);
}

void StorageOptions::addNotice(TreeView& tree, TreeItem heading, const kf::registry::Key& key)
{
    // A value other than kOptionOff shows as checked but stays in the record as read. A stored 1,
    // for instance, is written back as 1 until a click turns it to kOptionOff.
    const DWORD value = key.readDword(kNoticeValue).value_or(kOptionOn);
    const int image = value == kOptionOff ? kImageCheckOff : kImageCheckOn;
    const auto index = static_cast<LPARAM>(m_options.size());
    tree.insertItem(heading, storageText(IDS_NOTICE_700MB), image, image, index);
    m_options.push_back({value, kOptionCheckBox, kNoticeValue, storageText(IDS_NOTICE_700MB)});
    tree.expand(heading, true);
}

int StorageOptions::optionAt(const TreeView& tree, kf::ui::Point point) const
{
    unsigned flags = 0;
    const TreeItem item = tree.hitTest(point, flags);
    // Only the picture and the label count as the option; a hit elsewhere on its row gives -1.
    if (item == 0 || !(flags & (kf::ui::TVHT_ONITEMICON | kf::ui::TVHT_ONITEMLABEL))) return -1;
    const LPARAM index = tree.getItemData(item);
    // The range check also turns a heading's -1 into "no option".
    return index >= 0 && static_cast<std::size_t>(index) < m_options.size() ? static_cast<int>(index) : -1;
}

std::optional<unsigned> StorageOptions::helpTopicAt(const TreeView& tree, kf::ui::Point point) const
{
    const int option = optionAt(tree, point);
    if (option > 4) return std::nullopt;
    unsigned flags = 0;
    if (option < 0 && tree.hitTest(point, flags) != 0) return std::nullopt; // a heading
    // With four layouts and the notice the indexes run from 0 to 4, so the notice gets 4708.
    return option < 0 ? 0u : 4704u + static_cast<unsigned>(option);
}

// The record and the picture must change together, because write looks only at the records. The
// result tells the page whether there is something new to save.
bool StorageOptions::click(TreeView& tree, kf::ui::Point point)
{
    unsigned flags = 0;
    const TreeItem item = tree.hitTest(point, flags);
    const int index = optionAt(tree, point);
    if (index < 0) return false;
    StorageOption& option = m_options[static_cast<std::size_t>(index)];
    if (option.Kind == kOptionCheckBox) {
        const bool on = option.Value == kOptionOff;
        option.Value = on ? kOptionOn : kOptionOff;
        tree.setItemImage(item, on ? kImageCheckOn : kImageCheckOff);
        return true;
    }
    // A choice that is already on cannot be clicked off, so one of its level stays selected and
    // the page is not marked as changed.
    if (option.Value == kOptionOn) return false;
    // The choice goes on; every other item of its level goes off.
    for (TreeItem other = tree.getChild(tree.getParent(item)); other != 0; other = tree.getNextSibling(other)) {
        const LPARAM i = tree.getItemData(other);
        if (i < 0 || static_cast<std::size_t>(i) >= m_options.size()) continue;
        const bool on = other == item;
        m_options[static_cast<std::size_t>(i)].Value = on ? kOptionOn : kOptionOff;
        tree.setItemImage(other, on ? kImageChoiceOn : kImageChoiceOff);
    }
    return true;
}

void StorageOptions::write(kf::registry::Key& key) const
{
    for (const StorageOption& option : m_options) {
        // The layout choices share one value name, so those that are off are skipped; writing them
        // too would leave the last text in the key instead of the selected one.
        if (option.Kind == kOptionCheckBox) key.writeDword(option.ValueName, option.Value);
        else if (option.Value == kOptionOn) key.writeString(option.ValueName, option.Text);
    }
}

std::optional<std::string> readLocation(const kf::registry::Key& key, std::string_view where)
{
    const auto value = key.readValue(kLocationValue);
    if (!value) return std::nullopt;
    const auto text = value->type == REG_SZ ? value->text() : std::nullopt;
    // The limit counts bytes, not characters: 260 bytes pass, 261 do not, and letters outside
    // ASCII use up more than one.
    if (!text || text->size() > kMaxLocationBytes) {
        kf::core::logWarning("the storage location in " + std::string(where) + " is no text of at most 260 bytes; it is ignored");
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> confirmStorageFolder(const kf::ui::Window& owner, const std::string& current)
{
    const std::string location = kf::links::JoinFolderPath(current);
    std::error_code failure;
    if (kf::links::ConfirmCreateFolder(location, storageText(IDS_NO_FOLDER_QUESTION), storageText(IDS_NO_FOLDER_CAPTION), &failure))
        return location;
    // When failure is still clear here, no box follows and the function just answers nothing.
    // These two errors mean the name itself was refused, so the user gets the text about illegal
    // locations.
    if (failure == std::errc::filename_too_long || failure == std::errc::invalid_argument) {
        kf::ui::messageBox(owner, storageText(IDS_ILLEGAL_LOCATION), storageText(IDS_ERROR), kf::ui::MB_OK);
    } else if (failure) {
        // The system's own reason (no permission, a read-only file system ...).
        kf::ui::messageBox(owner, location + "\n" + failure.message(), storageText(IDS_ERROR), kf::ui::MB_OK | kf::ui::MB_ICONERROR);
    }
    return std::nullopt;
}

std::optional<std::string> brokerContainer(std::string_view signature)
{
    // Everything up to and including the first closing brace is parsed as the class id; what
    // follows it is ignored. An empty signature is answered without a log entry.
    const std::size_t close = signature.find('}');
    const auto broker = close == std::string_view::npos ? std::nullopt : GUID::parse(signature.substr(0, close + 1));
    if (!broker) {
        if (!signature.empty()) kf::core::logWarning("the destination \"" + std::string(signature) + "\" names no link broker");
        return std::nullopt;
    }
    HRESULT hr = S_OK;
    BSTR container;
    // The broker is a program of its own: it starts and answers on a worker while the page keeps painting.
    kf::ui::runWhileWorking([&] {
        // Each successful CoInitialize, S_FALSE included, needs its own CoUninitialize; a failed
        // one must not get any.
        const bool initialised = SUCCEEDED(CoInitialize(nullptr));
        {
            // The inner block releases the broker pointer before CoUninitialize closes the
            // apartment it belongs to.
            ComPtr<ILinkBroker> linkBroker;
            hr = CoCreateInstance(*broker, nullptr, CLSCTX_ALL, IID_ILinkBroker, linkBroker.putVoid());
            if (SUCCEEDED(hr) && !linkBroker) hr = E_NOINTERFACE;
            if (SUCCEEDED(hr)) hr = linkBroker->GetStorageContainer(&container);
        }
        if (initialised) CoUninitialize();
    });
    if (FAILED(hr)) {
        kf::core::logWarning("the link broker " + broker->toString() + " gave no settings container: " + kf::core::messageForHResult(hr));
        return std::nullopt;
    }
    return container;
}

HRESULT writeKeyAsOne(const std::string& path, const std::function<void(kf::registry::Key&)>& write)
{
    bool created = false;
    kf::registry::Key key;
    try {
        key = kf::registry::Key::create(HKEY_CURRENT_USER, path, &created);
    } catch (...) {
        return kf::core::hresultFromCurrentException("create " + path);
    }
    // The snapshot has to be taken before write runs. It holds the key's values only, not its
    // subkeys, so write should touch nothing but values.
    const std::vector<kf::registry::Value> before = created ? std::vector<kf::registry::Value>{} : key.values();
    try {
        write(key);
        return S_OK;
    } catch (...) {
        // Captured before the rollback, so that a second failure there cannot replace the error
        // the caller gets.
        const HRESULT hr = kf::core::hresultFromCurrentException("write " + path);
        try {
            if (created) {
                // Lets go of the handle before the key is deleted through its parent. The path is
                // split at its last backslash: "A\B\C" opens "A\B" and deletes "C".
                key = kf::registry::Key();
                const std::size_t cut = path.rfind('\\');
                kf::registry::Key::open(HKEY_CURRENT_USER, path.substr(0, cut), KEY_ALL_ACCESS).deleteTree(path.substr(cut + 1));
            } else {
                // Removing all values first also drops those that write had added; the old ones
                // then return with their original type and bytes.
                for (const kf::registry::Value& value : key.values()) key.deleteValue(value.name);
                for (const kf::registry::Value& value : before) key.writeBinary(value.name, value.data.data(), value.data.size(), value.type);
            }
        } catch (...) {
            kf::core::hresultFromCurrentException("restore " + path);
        }
        return hr;
    }
}

} // namespace kf::links::storage
