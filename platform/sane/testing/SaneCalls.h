#pragma once
// Test support: the process's calls into SANE, seen from the test program. The program defines sane_init,
// sane_get_devices and sane_open itself, so every copy of SANE's users in the process (the layer, a plug-in
// module) reaches these first; they count and then pass on to the real library.
#include <chrono>

namespace kf::sane::testing {

// The calls of sane_init made by this process so far.
int saneInitCalls();
// The next count calls of sane_get_devices fail with SANE's I/O error instead of listing.
void failNextListings(int count);
// The calls of sane_get_devices that reached the real library.
int saneListings();
// The calls of sane_open made by this process so far.
int saneOpenCalls();
// Every later sane_open waits this long before it opens, as a slow device does; 0 opens at once.
void delayOpens(std::chrono::milliseconds delay);

} // namespace kf::sane::testing
