// The printer count against the print system as the process finds it.
#include "platform/core/SpecialFolders.h"
#include "platform/print/Printers.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Without a print server to ask there is no count: "no printer" and "cannot ask" both answer nothing,
// so a caller never takes a failed query for a real change to zero printers.
TEST(Printers, WithoutAPrintServerThereIsNoCount)
{
    const auto socket = kf::core::keyfoldRoot() / "no-cupsd.sock";
    ASSERT_EQ(setenv("CUPS_SERVER", socket.c_str(), 1), 0);
    EXPECT_EQ(kf::print::countPrinters(), std::nullopt);
    unsetenv("CUPS_SERVER");
}

} // namespace
