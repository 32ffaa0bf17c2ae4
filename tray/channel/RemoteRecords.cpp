/*
 * Builds the eight-byte channel records and sorts received ones by kind. Each feed call first
 * completes a record carried from earlier calls, then judges whole records in place and keeps the
 * remainder. Bytes must therefore arrive in stream order, with one framer per stream.
 */
#include "tray/channel/RemoteRecords.h"

#include <algorithm>

namespace kf::tray {

namespace {

void putWord(std::uint8_t* out, DWORD word)
{
    // Shifting fixes the byte order on any host: 0x00340001 becomes 01 00 34 00.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(word >> (8 * i));
}

} // namespace

RemoteRecord makeRecord(DWORD kind)
{
    RemoteRecord record{};
    putWord(record.data(), kind);
    putWord(record.data() + 4, kRecordSecondWord);
    return record;
}

DWORD recordKind(std::span<const std::uint8_t, kRecordSize> record)
{
    DWORD kind = 0;
    for (int i = 0; i < 4; ++i) kind |= static_cast<DWORD>(record[i]) << (8 * i);
    return kind;
}

RecordFramer::Outcome RecordFramer::take(std::span<const std::uint8_t, kRecordSize> record) const
{
    // Only the first word decides; a hello is WrongKind here.
    switch (recordKind(record)) {
    case kRecordEnd: return Outcome::End;
    case kRecordProgress:
    case kRecordProgressOther: return Outcome::NeedMore;
    default: return Outcome::WrongKind;
    }
}

RecordFramer::Outcome RecordFramer::feed(std::span<const std::uint8_t> bytes)
{
    if (m_carried > 0) {
        const std::size_t wanted = std::min(kRecordSize - m_carried, bytes.size());
        if (m_carried + wanted < kRecordSize) {
            std::copy_n(bytes.begin(), wanted, m_carry.begin() + static_cast<std::ptrdiff_t>(m_carried));
            m_carried += wanted;
            return Outcome::NeedMore;
        }
        RemoteRecord whole{};
        std::copy_n(m_carry.begin(), m_carried, whole.begin());
        std::copy_n(bytes.begin(), wanted, whole.begin() + static_cast<std::ptrdiff_t>(m_carried));
        // Cleared before take, so an early return leaves no stale carry. With 5 bytes carried and
        // 12 arriving, 3 finish this record, 8 form the next and 1 is carried.
        m_carried = 0;
        bytes = bytes.subspan(wanted);
        if (const Outcome outcome = take(whole); outcome != Outcome::NeedMore) return outcome;
    }
    while (bytes.size() >= kRecordSize) {
        if (const Outcome outcome = take(bytes.first<kRecordSize>()); outcome != Outcome::NeedMore) return outcome;
        bytes = bytes.subspan(kRecordSize);
    }
    std::copy(bytes.begin(), bytes.end(), m_carry.begin());
    m_carried = bytes.size();
    return Outcome::NeedMore;
}

} // namespace kf::tray
