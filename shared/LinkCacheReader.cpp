/*
 * Turns an opened storage into link records and an icon list that runs parallel to them. Both
 * streams are read whole into memory before either is interpreted; the link bytes are then cut
 * into fixed-size records, and the record count alone drives the icon loop. An unreadable icon
 * format therefore costs pictures, not links, while a stream that cannot be read ends the call
 * with no contents.
 */
#include "shared/LinkCacheReader.h"

#include "platform/com/ComPtr.h"
#include "platform/core/Log.h"

#include <cstring>

namespace kf::link {
namespace {

// The whole stream's bytes, or nothing when the stream cannot be opened or read.
std::optional<std::string> readStream(IStorage& cache, const char* name)
{
    ComPtr<IStream> stream;
    // Structured storage requires exclusive sharing for a stream opened inside a storage.
    if (FAILED(cache.OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.put()))) return std::nullopt;
    std::string bytes;
    char chunk[4096];
    for (;;) {
        ULONG got = 0;
        if (FAILED(stream->Read(chunk, sizeof chunk, &got))) return std::nullopt;
        // Only a successful read of zero bytes ends the loop; a chunk shorter than the buffer is
        // kept and reading goes on.
        if (got == 0) break;
        bytes.append(chunk, got);
    }
    return bytes;
}

// Overwrites the last character, so a text that fills its whole field loses one.
template <std::size_t N> void terminate(char (&field)[N]) { field[N - 1] = '\0'; }

} // namespace

LinkCacheReader::LinkCacheReader(kf::ui::Image blank)
    : m_blank(blank.isNull() ? kf::ui::Image(kIconSide, kIconSide) : blank.scaled(kIconSide, kIconSide))
{
}

std::vector<LinkCacheRecord> LinkCacheReader::parseRecords(std::string_view bytes)
{
    std::vector<LinkCacheRecord> records;
    // A trailing part shorter than a record is no link: it is left out rather than padded from another.
    for (std::size_t at = 0; at + sizeof(LinkCacheRecord) <= bytes.size(); at += sizeof(LinkCacheRecord)) {
        LinkCacheRecord record;
        // Copied rather than cast, because the bytes carry no alignment guarantee for the record
        // type.
        std::memcpy(&record, bytes.data() + at, sizeof record);
        terminate(record.Name);
        terminate(record.Exts);
        terminate(record.LkID);
        records.push_back(record);
    }
    if (bytes.size() % sizeof(LinkCacheRecord))
        kf::core::logWarning("the link cache ends in a part record of " + std::to_string(bytes.size() % sizeof(LinkCacheRecord)) +
                             " bytes; it is left out");
    return records;
}

std::optional<LinkCacheContents> LinkCacheReader::read(IStorage& cache) const
{
    const auto icons = readStream(cache, "ICONS");
    const auto links = readStream(cache, "LINKS");
    if (!icons || !links) {
        kf::core::logWarning("the link cache lacks its \"ICONS\" or \"LINKS\" stream; the link list stays as it was");
        return std::nullopt;
    }
    LinkCacheContents contents{parseRecords(*links), kf::ui::ImageList(kIconSide, kIconSide, kf::ui::ILC_COLOR32 | kf::ui::ILC_MASK, 0, 1)};
    const std::optional<kf::ui::ImageList> stored = kf::ui::ImageList::read(*icons);
    if (!stored) kf::core::logWarning("the link cache's icons cannot be read; every link shows the blank picture");
    // Zero for unreadable icons keeps the loop below from touching the empty optional.
    const int storedCount = stored ? stored->count() : 0;
    if (stored && storedCount != static_cast<int>(contents.records.size()))
        kf::core::logWarning("the link cache holds " + std::to_string(storedCount) + " icons for " +
                             std::to_string(contents.records.size()) + " links");
    for (std::size_t i = 0; i < contents.records.size(); ++i) {
        // With 5 records and 3 icons, records 3 and 4 get the blank picture.
        const kf::ui::Image icon = static_cast<int>(i) < storedCount ? stored->image(static_cast<int>(i)) : kf::ui::Image();
        contents.icons.addIcon(icon.isNull() ? m_blank : icon);
    }
    return contents;
}

} // namespace kf::link
