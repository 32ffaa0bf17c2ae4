/*
 * Turns a link list into registry values and a compound file with two parallel streams.
 * writeLinkCache gets the key's path from linkEngineContainer, writes the values, has buildStreams
 * make both streams in memory, then stores them and commits once. The helpers report failure by
 * throwing, and writeLinkCache turns what they throw into an HRESULT. The registry values are
 * written before the file and are not part of its transaction.
 */
#include "LinkEngine/LinkBroker/LinkCache.h"

#include "interfaces/IKeyfoldConfig.h"
#include "interfaces/ILinkBroker.h"
#include "interfaces/LinkCacheRecord.h"
#include "interfaces/LinkSignature.h"
#include "platform/com/Activation.h"
#include "platform/com/Storage.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/Time.h"
#include "platform/registry/Registry.h"
#include "platform/ui/ImageList.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace kf::link {
namespace {

constexpr const char* kContainerName = "LinkBroker 4.0";
constexpr const char* kCacheFileName = "LinkCache.KF4";
constexpr int kIconSide = 32;

void writeStream(IStorage& storage, const char* name, const void* data, std::size_t size)
{
    // Released on return, so the stream, opened for exclusive use, is closed before the storage is
    // committed.
    ComPtr<IStream> stream;
    kf::core::throwIfFailed(
        storage.CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, stream.put()),
        std::string("creating the stream ") + name);
    // Only the write is skipped for size 0. The stream is still created, so the file of an empty
    // list has its "LINKS" stream too.
    if (size) kf::core::throwIfFailed(stream->Write(data, static_cast<ULONG>(size), nullptr), std::string("writing ") + name);
}

LinkCacheRecord recordOf(const LinkEntry& entry, const std::string& signature)
{
    // Zeroed first, because the whole record goes to the file as raw bytes, including whatever the
    // fields do not fill.
    LinkCacheRecord record{};
    kf::core::copyToFieldTruncated(record.Name, sizeof record.Name, entry.name);
    kf::core::copyToFieldTruncated(record.Exts, sizeof record.Exts, entry.extensions);
    // Name and extensions may be cut to fit, but a cut signature would no longer name its link.
    // buildStreams has therefore dropped overlong ones before it calls this.
    kf::core::copyToField(record.LkID, signature);
    record.LinkFlags = entry.flags;
    record.LinkType = entry.linkType;
    return record;
}

// The "ICONS" and "LINKS" streams' bytes: record i pairs with image i.
struct CacheStreams {
    std::string icons;
    std::string links;
};

CacheStreams buildStreams(const LinkList& list)
{
    kf::ui::ImageList icons(kIconSide, kIconSide, kf::ui::ILC_COLOR32 | kf::ui::ILC_MASK,
                            static_cast<int>(list.links.size()), 1);
    CacheStreams streams;
    for (const LinkEntry& entry : list.links) {
        const std::string signature = fullSignature(entry.component, entry.name);
        // Tested before the image or the record is added, so the two streams stay in step: when
        // the second of three links is left out, the third becomes image 1 and record 1, counted
        // from 0.
        if (signature.size() > kMaxSignatureBytes) {
            kf::core::logWarning("link \"" + entry.name.substr(0, 64) + "\" of " + entry.component.toString() +
                                 " is left out of the link cache: its signature is longer than " +
                                 std::to_string(kMaxSignatureBytes) + " bytes");
            continue;
        }
        PictureBits bits;
        // The picture is used without a null test because discoverLinks lists a link only when it
        // has a picture with pixels. An icon that cannot be read or added ends the whole write,
        // where going on would leave the record without its image.
        kf::core::throwIfFailed(entry.picture->GetBits(&bits), "reading a link's icon");
        if (icons.addIcon(kf::ui::Image::fromPictureBits(bits)) < 0)
            throw kf::core::HResultError(E_FAIL, "the icon of link \"" + entry.name + "\" cannot be added");
        const LinkCacheRecord record = recordOf(entry, signature);
        streams.links.append(reinterpret_cast<const char*>(&record), sizeof record);
    }
    streams.icons = icons.write();
    return streams;
}

// The cache file's folder, created when missing; throws with the errno's HRESULT.
std::filesystem::path cacheFolder()
{
    const auto folder = kf::core::ensureFolder(kf::core::Folder::UserAppData) / kContainerName;
    std::error_code error;
    // A folder that already exists is not an error here, so later writes take the same path as the
    // first.
    std::filesystem::create_directories(folder, error);
    if (error) throw kf::core::HResultError(kf::core::hresultFromErrno(error.value()), "creating " + folder.string());
    return folder;
}

} // namespace

std::string lastEnumText()
{
    const kf::core::LocalTime now = kf::core::localTimeNow();
    // With a four-digit year the text takes 10 characters and a terminator, 11 of the 16 bytes;
    // snprintf writes no more than the size it is given.
    char text[16];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", now.month, now.day, now.year);
    return text;
}

HRESULT linkEngineContainer(BSTR* container)
{
    if (!container) return E_POINTER;
    ComPtr<IKeyfoldConfig> store;
    if (FAILED(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IID_IKeyfoldConfig, store.putVoid()))) {
        kf::core::logError("the settings store cannot be created; the link engine has no settings container");
        return E_FAIL;
    }
    return store->GetLinkEngineContainer(kContainerName, container);
}

HRESULT writeLinkCache(const LinkList& list)
{
    BSTR container;
    if (const HRESULT hr = linkEngineContainer(&container); FAILED(hr)) return hr;
    try {
        kf::registry::Key key = kf::registry::Key::create(HKEY_CURRENT_USER, container);
        key.writeString("", "LINKENGINE");
        key.writeString("GUID", CLSID_LinkBroker.toString());
        key.writeString("LastEnum", lastEnumText());
        const std::string path = (cacheFolder() / kCacheFileName).string();
        key.writeString("LinkCache", path);

        // Built before the file is opened, so an icon that fails throws while the earlier file has
        // not been touched.
        const CacheStreams streams = buildStreams(list);
        ComPtr<IStorage> storage;
        kf::core::throwIfFailed(StgCreateDocfile(path.c_str(),
                                                 STGM_CREATE | STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_DENY_WRITE,
                                                 0, storage.put()),
                                "creating " + path);
        writeStream(*storage, "ICONS", streams.icons.data(), streams.icons.size());
        writeStream(*storage, "LINKS", streams.links.data(), streams.links.size());
        // One commit, after both streams: a failure before it leaves the earlier cache whole.
        kf::core::throwIfFailed(storage->Commit(STGC_DEFAULT), "committing " + path);
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("writing the link cache");
    }
}

} // namespace kf::link
