#pragma once
// A record that counts its live instances, so that a test can tell who freed a posted record.
#include <atomic>

namespace kf::testing {

struct CountedRecord {
    static inline std::atomic<int> alive{0};
    int value = 0;
    explicit CountedRecord(int v) : value(v) { ++alive; }
    ~CountedRecord() { --alive; }
    CountedRecord(const CountedRecord&) = delete;
    CountedRecord& operator=(const CountedRecord&) = delete;
};

} // namespace kf::testing
