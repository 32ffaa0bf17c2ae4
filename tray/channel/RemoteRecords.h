#pragma once
// The 8-byte records two tray programs exchange over the remote scan channel, and the framer that cuts
// a received byte stream into them. Each record is two 32-bit little-endian words: the kind, then a
// second word that is always 0x00000100 in what this program sends.
#include "platform/core/Types.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kf::tray {

constexpr std::size_t kRecordSize = 8;
using RemoteRecord = std::array<std::uint8_t, kRecordSize>;

constexpr DWORD kRecordHello = 0x00340000;
constexpr DWORD kRecordEnd = 0x00340001;
constexpr DWORD kRecordProgress = 0x00340002;
constexpr DWORD kRecordProgressOther = 0x00340003;
constexpr DWORD kRecordSecondWord = 0x00000100;

RemoteRecord makeRecord(DWORD kind);
DWORD recordKind(std::span<const std::uint8_t, kRecordSize> record);

// Cuts received bytes into whole records: a record split over several receives is put together from
// a carry of at most 7 bytes, and several records in one receive are each seen.
class RecordFramer {
public:
    enum class Outcome { NeedMore, End, WrongKind };
    // Feeds received bytes; stops at the first end record or record of a kind other than end and
    // progress (the bytes after it are not looked at). NeedMore when every whole record was progress.
    Outcome feed(std::span<const std::uint8_t> bytes);
    std::size_t carried() const { return m_carried; }

private:
    Outcome take(std::span<const std::uint8_t, kRecordSize> record) const;
    std::array<std::uint8_t, kRecordSize - 1> m_carry{};
    std::size_t m_carried = 0;
};

} // namespace kf::tray
