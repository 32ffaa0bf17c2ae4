#pragma once
// Test support: the process's calls into SANE, seen from the test program. The program defines
// sane_init and sane_get_devices itself, so every copy of SANE's users in the process (the layer, a
// plug-in module) reaches these first; they count and then pass on to the real library.
namespace kf::sane::testing {

// The calls of sane_init made by this process so far.
int saneInitCalls();
// The next count calls of sane_get_devices fail with SANE's I/O error instead of listing.
void failNextListings(int count);
// The calls of sane_get_devices that reached the real library.
int saneListings();

} // namespace kf::sane::testing
