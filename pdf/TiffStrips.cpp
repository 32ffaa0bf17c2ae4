/*
 * Finds where the strips of a little-endian TIFF lie and how many rows each one holds, without
 * decoding the image. readTiffStrips picks three tags out of the first directory, expands the two
 * strip lists through listValues and works out the rows from the height that the caller gives.
 * Values after the signature are read through Reader, which checks the bounds and throws, so the
 * parsing code can follow positions taken from the data.
 */
#include "pdf/TiffStrips.h"

#include "platform/core/HResult.h"

#include <string>

namespace kf::pdf {
namespace {

using kf::core::HResultError;

constexpr std::uint16_t kStripOffsets = 273;
constexpr std::uint16_t kRowsPerStrip = 278;
constexpr std::uint16_t kStripByteCounts = 279;
constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kLong = 4;

[[noreturn]] void invalid(const std::string& what)
{
    throw HResultError(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "TIFF strips: " + what);
}

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : m_data(data) {}
    std::uint64_t size() const { return m_data.size(); }
    // Subtracts instead of adding, so a huge position or length cannot wrap round: in 10 bytes, 2
    // bytes fit at 8 but not at 9.
    bool fits(std::uint64_t at, std::uint64_t bytes) const { return at <= size() && bytes <= size() - at; }
    std::uint16_t u16(std::uint64_t at) const
    {
        if (!fits(at, 2)) invalid("a value lies beyond the data");
        return static_cast<std::uint16_t>(m_data[at] | m_data[at + 1] << 8);
    }
    std::uint32_t u32(std::uint64_t at) const
    {
        if (!fits(at, 4)) invalid("a value lies beyond the data");
        return static_cast<std::uint32_t>(u16(at)) | static_cast<std::uint32_t>(u16(at + 2)) << 16;
    }

private:
    std::span<const std::uint8_t> m_data;
};

struct Entry {
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint64_t fieldAt = 0;   // position of the entry's 4-byte value field
    bool present = false;
};

// The values of a SHORT or LONG list; lists that fit in 4 bytes stand in the field itself.
std::vector<std::uint32_t> listValues(const Reader& reader, const Entry& entry, const char* name)
{
    if (entry.type != kShort && entry.type != kLong) invalid(std::string(name) + " is neither SHORT nor LONG");
    const std::uint64_t size = entry.type == kShort ? 2 : 4;
    const std::uint64_t bytes = size * entry.count;
    // Two SHORTs or one LONG fit in the field itself; three SHORTs take 6 bytes, so the field
    // holds their position instead.
    const std::uint64_t at = bytes <= 4 ? entry.fieldAt : reader.u32(entry.fieldAt);
    // Checked before the reserve, so a false count fails here and does not claim memory for
    // billions of values.
    if (!reader.fits(at, bytes)) invalid(std::string(name) + " lies beyond the data");
    std::vector<std::uint32_t> values;
    values.reserve(entry.count);
    for (std::uint64_t i = 0; i < entry.count; ++i)
        values.push_back(size == 2 ? reader.u16(at + 2 * i) : reader.u32(at + 4 * i));
    return values;
}

} // namespace

std::optional<std::vector<TiffStrip>> readTiffStrips(std::span<const std::uint8_t> tiff, std::int32_t imageHeight)
{
    if (tiff.size() >= 4 && tiff[0] == 'M' && tiff[1] == 'M') return std::nullopt;
    if (tiff.size() < 8 || tiff[0] != 'I' || tiff[1] != 'I' || tiff[2] != 42 || tiff[3] != 0) invalid("not a TIFF");
    if (imageHeight < 1) invalid("an image without rows");
    const Reader reader(tiff);
    const std::uint64_t directory = reader.u32(4);
    const std::uint16_t entryCount = reader.u16(directory);
    if (!reader.fits(directory + 2, std::uint64_t{12} * entryCount)) invalid("the directory lies beyond the data");

    Entry offsets, counts, rowsPerStrip;
    for (std::uint64_t i = 0; i < entryCount; ++i) {
        const std::uint64_t at = directory + 2 + 12 * i;
        Entry* entry = nullptr;
        switch (reader.u16(at)) {
        case kStripOffsets: entry = &offsets; break;
        case kStripByteCounts: entry = &counts; break;
        case kRowsPerStrip: entry = &rowsPerStrip; break;
        default: continue;
        }
        *entry = {reader.u16(at + 2), reader.u32(at + 4), at + 8, true};
    }
    if (!offsets.present || !counts.present || offsets.count == 0) invalid("no strips");
    if (offsets.count != counts.count) invalid("strip offsets and byte counts differ in number");
    const auto starts = listValues(reader, offsets, "StripOffsets");
    const auto lengths = listValues(reader, counts, "StripByteCounts");

    // A single strip holds the whole image, so its RowsPerStrip is not looked at.
    std::int64_t perStrip = imageHeight;
    if (starts.size() > 1) {
        if (!rowsPerStrip.present) invalid("several strips without RowsPerStrip");
        perStrip = rowsPerStrip.type == kShort ? reader.u16(rowsPerStrip.fieldAt) : reader.u32(rowsPerStrip.fieldAt);
        if (perStrip < 1) invalid("RowsPerStrip below 1");
    }
    // All strips but the last are full: 100 rows at 40 per strip leave 20 for the third. Two
    // strips would leave 60, more than a strip holds, and four would leave -20, so both are
    // refused. With several strips, a last count of at least 1 also keeps perStrip below the
    // height, so the narrowing to 32 bits further down loses nothing.
    const std::int64_t lastRows = imageHeight - perStrip * static_cast<std::int64_t>(starts.size() - 1);
    if (lastRows < 1 || lastRows > perStrip) invalid("the strips' rows do not add up to the height");

    std::vector<TiffStrip> strips;
    for (std::size_t j = 0; j < starts.size(); ++j) {
        if (!reader.fits(starts[j], lengths[j]))
            throw HResultError(E_UNEXPECTED, "TIFF strips: strip " + std::to_string(j) + " lies outside the data");
        const bool isLast = j + 1 == starts.size();
        strips.push_back({starts[j], lengths[j], static_cast<std::int32_t>(isLast ? lastRows : perStrip)});
    }
    return strips;
}

} // namespace kf::pdf
