#include "platform/print/Printers.h"

#include <cups/cups.h>

namespace kf::print {

std::optional<int> countPrinters()
{
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    cupsFreeDests(count, dests);
    if (count <= 0) return std::nullopt;
    return count;
}

} // namespace kf::print
