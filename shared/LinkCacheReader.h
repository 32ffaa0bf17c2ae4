#pragma once
// Reads the link cache as the panel and the button pages use it: the links' records from "LINKS" and
// their icons from "ICONS", paired one to one. A short trailing record is left out; text fields always end
// inside their field. The icon list always holds one 32 x 32 image per record: icons the cache lacks (or
// all of them, when "ICONS" cannot be read) are the blank picture, surplus ones are dropped.
#include "interfaces/LinkCacheRecord.h"
#include "platform/com/Storage.h"
#include "platform/ui/ImageList.h"

#include <optional>
#include <vector>

namespace kf::link {

struct LinkCacheContents {
    std::vector<LinkCacheRecord> records;
    kf::ui::ImageList icons;   // 32 x 32; icon i belongs to record i
};

class LinkCacheReader {
public:
    static constexpr int kIconSide = 32;
    // blank: the picture that stands for a missing icon (scaled to 32 x 32).
    explicit LinkCacheReader(kf::ui::Image blank);

    // The contents of an opened cache; nothing (and a log line) when either stream is missing.
    std::optional<LinkCacheContents> read(IStorage& cache) const;

    // The records of a "LINKS" stream's bytes: whole records only, texts terminated in their fields.
    static std::vector<LinkCacheRecord> parseRecords(std::string_view bytes);

private:
    kf::ui::Image m_blank;
};

} // namespace kf::link
