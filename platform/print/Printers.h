#pragma once
// The printers the user can print to, as the print system (CUPS) lists them, and what a printer can do.
#include <optional>
#include <string>
#include <vector>

namespace kf::print {

// One print queue. The name is the queue name with its "/instance" when it has one.
struct PrintQueue {
    std::string name;
    std::string deviceUri;      // where the queue sends its jobs (the port)
    std::string makeAndModel;   // the queue's driver
    bool isFax = false;         // the print system marks the queue as a fax
};

// The queues the print system lists for the user, local and shared; empty when there are none or no
// print server answers. Any thread; it may wait for the print server.
std::vector<PrintQueue> listQueues();

// The number of printers the print system lists for the user; nothing when it lists none (no printer,
// or no print server to ask), since then the count cannot be told apart from a failure.
std::optional<int> countPrinters();

// A printer's page in device pixels at its default resolution and media.
struct PrinterCapabilities {
    int dpiX = 0;
    int dpiY = 0;
    int pageWidth = 0;     // the whole sheet
    int pageHeight = 0;
    int offsetX = 0;       // the printable area's left and top margins
    int offsetY = 0;
    int bitsPerPixel = 1;  // 24 for a colour printer, 1 otherwise
    int maxCopies = 1;     // the most copies one job may ask for
};

// The capabilities of a queue as its print server reports them. Throws HResultError (E_FAIL, with the
// print system's error text) when the queue does not exist or its attributes cannot be read.
PrinterCapabilities readCapabilities(const std::string& queue);

} // namespace kf::print
