// Feeds arbitrary bytes, cut at arbitrary places, to the record framer. The first byte chooses the cut
// length; the framer must never read outside what it was given nor carry more than 7 bytes.
#include "tray/channel/RemoteRecords.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::size_t step = 1 + data[0] % 16;
    std::span<const std::uint8_t> rest(data + 1, size - 1);
    kf::tray::RecordFramer framer;
    while (!rest.empty()) {
        const auto piece = rest.first(std::min(step, rest.size()));
        rest = rest.subspan(piece.size());
        if (framer.feed(piece) != kf::tray::RecordFramer::Outcome::NeedMore) break;
        if (framer.carried() >= kf::tray::kRecordSize) std::abort();
    }
    return 0;
}
