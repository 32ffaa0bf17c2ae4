/*
 * Lists the print queues through libcups and works out one queue's default page in device pixels.
 * listQueues takes its facts from the options stored with each destination, while readCapabilities
 * opens a connection and asks the queue itself. The resolution comes first there, because every
 * length of the page is converted with it. A missing resolution or media ends in an exception;
 * missing colour modes or copies only leave the lowest capability.
 */
#include "platform/print/Printers.h"

#include "platform/core/HResult.h"
#include "platform/print/CupsConnection.h"

#include <cmath>
#include <cstdlib>

namespace kf::print {
namespace {

std::string option(const cups_dest_t& dest, const char* name)
{
    // cupsGetOption answers null for an option the destination lacks. Turned into an empty text,
    // it can be stored or parsed without a check.
    const char* value = cupsGetOption(name, dest.num_options, dest.options);
    return value ? value : "";
}

// Hundredths of a millimetre to device pixels, rounded to the nearest pixel (12 pt arrive as 423).
int toPixels(int hundredthsOfMm, int dpi)
{
    // 2540 hundredths of a millimetre make an inch. 423 at 600 dpi comes to 99.92 and rounds to
    // 100; cutting off the fraction would give 99.
    return static_cast<int>(std::lround(hundredthsOfMm * static_cast<double>(dpi) / 2540.0));
}

int memberOf(ipp_t* collection, const char* name)
{
    // A missing member gives -1 and not 0, since 0 is a valid margin on a borderless sheet.
    ipp_attribute_t* attribute = ippFindAttribute(collection, name, IPP_TAG_INTEGER);
    return attribute ? ippGetInteger(attribute, 0) : -1;
}

// The media-col-default of a queue: size and margins in hundredths of a millimetre.
bool defaultMediaOf(const CupsQueue& printer, cups_size_t& media)
{
    ipp_attribute_t* col = cupsFindDestDefault(printer.http(), printer.dest(), printer.info(), "media-col");
    if (!col || ippGetValueTag(col) != IPP_TAG_BEGIN_COLLECTION) return false;
    ipp_t* collection = ippGetCollection(col, 0);
    ipp_attribute_t* sizeAttribute = ippFindAttribute(collection, "media-size", IPP_TAG_BEGIN_COLLECTION);
    if (!sizeAttribute) return false;
    ipp_t* size = ippGetCollection(sizeAttribute, 0);
    media.width = memberOf(size, "x-dimension");
    media.length = memberOf(size, "y-dimension");
    media.left = memberOf(collection, "media-left-margin");
    media.top = memberOf(collection, "media-top-margin");
    media.right = memberOf(collection, "media-right-margin");
    media.bottom = memberOf(collection, "media-bottom-margin");
    // The right and bottom margins may be missing, as the page is described by its size and its
    // left and top margins alone. After false, media may be partly filled and must not be used as
    // it is.
    return media.width > 0 && media.length > 0 && media.left >= 0 && media.top >= 0;
}

} // namespace

std::vector<PrintQueue> listQueues()
{
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    std::vector<PrintQueue> queues;
    // Guards the cast: a negative count would become a huge size.
    queues.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) {
        const cups_dest_t& dest = dests[i];
        PrintQueue queue;
        queue.name = dest.instance ? std::string(dest.name) + "/" + dest.instance : std::string(dest.name);
        queue.deviceUri = option(dest, "device-uri");
        queue.makeAndModel = option(dest, "printer-make-and-model");
        // The type is a bit mask written as a decimal number. An empty text parses as 0, so a
        // queue that states no type is not a fax.
        const unsigned long type = std::strtoul(option(dest, "printer-type").c_str(), nullptr, 10);
        queue.isFax = (type & CUPS_PRINTER_FAX) != 0;
        queues.push_back(std::move(queue));
    }
    // The queues hold copies of the texts by now, so the array they came from can go.
    cupsFreeDests(count, dests);
    return queues;
}

std::optional<int> countPrinters()
{
    const auto queues = listQueues();
    if (queues.empty()) return std::nullopt;
    return static_cast<int>(queues.size());
}

PrinterCapabilities readCapabilities(const std::string& queue)
{
    CupsConnection connection;
    CupsQueue printer(connection, queue);
    PrinterCapabilities caps;

    ipp_attribute_t* resolution = cupsFindDestDefault(printer.http(), printer.dest(), printer.info(), "printer-resolution");
    if (!resolution || ippGetValueTag(resolution) != IPP_TAG_RESOLUTION)
        throw kf::core::HResultError(E_FAIL, "printer \"" + queue + "\" reports no default resolution");
    ipp_res_t units = IPP_RES_PER_INCH;
    int yres = 0;
    const int xres = ippGetResolution(resolution, 0, &yres, &units);
    // Dots per centimetre become dots per inch: 236 gives 599.44, rounded to 599.
    caps.dpiX = units == IPP_RES_PER_CM ? static_cast<int>(std::lround(xres * 2.54)) : xres;
    caps.dpiY = units == IPP_RES_PER_CM ? static_cast<int>(std::lround(yres * 2.54)) : yres;
    if (caps.dpiX <= 0 || caps.dpiY <= 0)
        throw kf::core::HResultError(E_FAIL, "printer \"" + queue + "\" reports a resolution of 0");

    // The server's own default media (size and margins) first; the library's lookup by media name misses
    // sizes that a driver states a little off the standard (A4 as 595 x 842 points).
    cups_size_t media{};
    // The library is asked only when the server's own media is unusable, and the exception comes
    // only when both ways fail.
    if (!defaultMediaOf(printer, media) &&
        !cupsGetDestMediaDefault(printer.http(), printer.dest(), printer.info(), 0, &media))
        throw kf::core::HResultError(E_FAIL, cupsErrorText("printer \"" + queue + "\" reports no default media"));
    caps.pageWidth = toPixels(media.width, caps.dpiX);
    caps.pageHeight = toPixels(media.length, caps.dpiY);
    caps.offsetX = toPixels(media.left, caps.dpiX);
    caps.offsetY = toPixels(media.top, caps.dpiY);

    ipp_attribute_t* modes = cupsFindDestSupported(printer.http(), printer.dest(), printer.info(), "print-color-mode");
    // A queue that lists no colour modes counts as monochrome.
    caps.bitsPerPixel = modes && ippContainsString(modes, "color") ? 24 : 1;

    ipp_attribute_t* copies = cupsFindDestSupported(printer.http(), printer.dest(), printer.info(), "copies");
    // The limit comes either as a range, of which the upper end counts, or as a single number. In
    // other cases maxCopies keeps its initial 1.
    if (copies && ippGetValueTag(copies) == IPP_TAG_RANGE) {
        int upper = 1;
        ippGetRange(copies, 0, &upper);
        caps.maxCopies = upper;
    } else if (copies && ippGetValueTag(copies) == IPP_TAG_INTEGER) {
        caps.maxCopies = ippGetInteger(copies, 0);
    }
    return caps;
}

} // namespace kf::print
