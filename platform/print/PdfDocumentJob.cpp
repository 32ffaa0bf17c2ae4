/*
 * Streams a PDF file unchanged to a print queue in three steps on one connection: create the job,
 * open its document, then write the file in blocks and finish the request. Once the job exists, a
 * failure is kept as text until that connection has closed; then the job is cancelled over a new
 * one and the text is thrown.
 */
#include "platform/print/PdfDocumentJob.h"

#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/print/CupsConnection.h"

#include <array>
#include <cstring>
#include <fstream>

namespace kf::print {

using kf::core::HResultError;

bool isPdfDocument(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::array<char, 5> head{};
    // A file shorter than five bytes fails this read and so is not taken for a PDF.
    if (!in.read(head.data(), head.size())) return false;
    return std::memcmp(head.data(), "%PDF-", head.size()) == 0;
}

namespace {

// Cancels job on a connection of its own: an open document request cannot be ended without sending
// the document, so the server discards the partial document when its connection goes.
void cancelJob(const std::string& queue, int jobId) noexcept
{
    // The caller throws its own error after this, so a failed cancel is only logged and does not
    // replace the reason the print failed.
    try {
        CupsConnection connection;
        CupsQueue printer(connection, queue);
        if (cupsCancelDestJob(printer.http(), printer.dest(), jobId) != IPP_STATUS_OK)
            kf::core::logWarning(cupsErrorText("print job " + std::to_string(jobId) + " not cancelled"));
    } catch (const std::exception& e) {
        kf::core::logWarning("print job " + std::to_string(jobId) + " not cancelled: " + e.what());
    }
}

} // namespace

int printPdfDocument(const std::string& queue, const std::string& title, const std::filesystem::path& file,
                     const JobOptions& options)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) throw HResultError(E_FAIL, "\"" + file.string() + "\" cannot be read");

    int jobId = 0;
    // Empty means all is well so far; the first failure fills it, which stops the sending and
    // skips the finish.
    std::string failure;
    {
        // The connection closes at the end of this block, before any cancel goes out on a new one.
        CupsConnection connection;
        CupsQueue printer(connection, queue);
        cups_option_t* cupsOptions = nullptr;
        int count = 0;
        for (const auto& [name, value] : options) count = cupsAddOption(name.c_str(), value.c_str(), count, &cupsOptions);
        const ipp_status_t created =
            cupsCreateDestJob(printer.http(), printer.dest(), printer.info(), &jobId, title.c_str(), count, cupsOptions);
        // libcups has used the options by now, and freeing them before the check covers the throw
        // as well.
        cupsFreeOptions(count, cupsOptions);
        // The IPP success codes run up to this one and include jobs accepted with some attributes
        // ignored or substituted, so comparing with IPP_STATUS_OK alone would turn those away.
        if (created > IPP_STATUS_OK_EVENTS_COMPLETE || jobId <= 0)
            throw HResultError(E_FAIL, cupsErrorText("\"" + queue + "\" refused the print job"));

        if (cupsStartDestDocument(printer.http(), printer.dest(), printer.info(), jobId, title.c_str(),
                                  CUPS_FORMAT_PDF, 0, nullptr, 1) != HTTP_STATUS_CONTINUE) {
            failure = cupsErrorText("the print server did not take the document of job " + std::to_string(jobId) +
                                    " on \"" + queue + "\"");
        }
        std::array<char, 64 * 1024> buffer{};
        while (failure.empty()) {
            in.read(buffer.data(), buffer.size());
            // The last read usually comes up short and sets eof, yet its bytes still have to be
            // sent, so they are written before eof is looked at. A file of 100000 bytes goes out
            // as 65536 and then 34464; one of exactly 65536 needs a second read, which gets 0
            // bytes and ends the loop.
            const std::streamsize got = in.gcount();
            if (got > 0 && cupsWriteRequestData(printer.http(), buffer.data(), static_cast<std::size_t>(got)) !=
                               HTTP_STATUS_CONTINUE)
                failure = cupsErrorText("\"" + file.string() + "\" could not be sent to \"" + queue + "\"");
            else if (in.bad())
                failure = "\"" + file.string() + "\" could not be read to the end";
            else if (in.eof())
                break;
        }
        if (failure.empty()) {
            // The job counts as printed only when the server accepts the finished document; this
            // return is the one way past the cancel below.
            if (cupsFinishDestDocument(printer.http(), printer.dest(), printer.info()) == IPP_STATUS_OK)
                return jobId;
            failure = cupsErrorText("\"" + queue + "\" did not accept the print job");
        }
    }
    cancelJob(queue, jobId);
    throw HResultError(E_FAIL, failure);
}

} // namespace kf::print
