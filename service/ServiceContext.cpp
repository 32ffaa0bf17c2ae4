/*
 * Turns entry numbers into event-log text and writes them to the log that the service's parts
 * share. Traces and console failures both end in entry(), which has entryText() supply the
 * wording. trace() first checks that tracing is on, and consoleFailure() drops a repeat of the
 * last error code it logged.
 */
#include "service/ServiceContext.h"

#include "platform/core/Text.h"

namespace kf::deviceservice {

std::string entryText(unsigned id, std::string_view insert)
{
    std::string text;
    switch (id) {
    case Entry::Installed: text = "The %1 service was installed.\r\n"; break;
    case Entry::Removed: text = "The %1 service was removed.\r\n"; break;
    case Entry::NotRemoved: text = "The %1 service could not be removed.\r\n"; break;
    case Entry::NoControlHandler: text = "The control handler could not be installed.\r\n"; break;
    case Entry::InitFailed: text = "The initialization process failed.\r\n"; break;
    case Entry::Started: text = "The service was started.\r\n"; break;
    case Entry::Unsupported: text = "The service received an unsupported request.\r\n"; break;
    case Entry::Information: text = "Information: %1\r\n"; break;
    case Entry::Stopped: text = "The service was stopped.\r\n"; break;
    case Entry::NoDeviceNotices: text = "Unable to register for device notifications.\r\n"; break;
    case Entry::FoundHardware: text = "Found Scanning Hardware: %1.\r\n"; break;
    case Entry::NoConsoleObject: text = "Unable to Interact with Console Session Object [%1].\r\n"; break;
    case Entry::NoListener: text = "Unable to create of configure the listener client [%1].\r\n"; break;
    // An id without a wording here is logged as its bare insertion.
    default: return std::string(insert);
    }
    // Replaces the first %1; a text without one drops the insertion.
    if (const auto at = text.find("%1"); at != std::string::npos) text.replace(at, 2, insert);
    return text;
}

void ServiceContext::entry(unsigned id, std::string_view insert) { m_log.write(id, entryText(id, insert)); }

void ServiceContext::trace(std::string_view text)
{
    if (!m_log.isTracing()) return;
    char cut[256] = {};
    kf::core::copyToFieldTruncated(cut, sizeof cut, text);
    entry(Entry::Information, cut);
}

void ServiceContext::consoleFailure(std::string_view text, HRESULT hr)
{
    // hr 0 skips the exchange, so the remembered code stays. Codes A, A, B, A give three entries,
    // as only the second A is a repeat.
    if (hr != 0 && m_lastConsoleFailure.exchange(hr) == hr) return;
    entry(Entry::NoConsoleObject, text);
}

} // namespace kf::deviceservice
