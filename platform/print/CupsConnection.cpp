/*
 * Ties libcups handles to object lifetimes and turns failed lookups into exceptions that carry the
 * print system's own error text. A CupsQueue borrows the connection's handle, so the connection
 * has to outlive it.
 */
#include "platform/print/CupsConnection.h"

#include "platform/core/HResult.h"

namespace kf::print {

// Reads libcups' last error, so call it before another libcups call can replace that text.
std::string cupsErrorText(const std::string& what)
{
    const char* text = cupsLastErrorString();
    return what + ": " + (text && *text ? text : "no answer from the print server");
}

CupsConnection::CupsConnection()
{
    m_http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
    if (!m_http)
        throw kf::core::HResultError(E_FAIL, std::string("cannot reach the print server ") + cupsServer());
}

CupsConnection::~CupsConnection()
{
    httpClose(m_http);
}

CupsQueue::CupsQueue(CupsConnection& connection, const std::string& queue) : m_http(connection.http())
{
    // "office/draft" gives name "office" and instance "draft"; without a slash, substr takes the
    // whole string and the instance is passed as null.
    const auto slash = queue.find('/');
    const std::string name = queue.substr(0, slash);
    const std::string instance = slash == std::string::npos ? std::string() : queue.substr(slash + 1);
    m_dest = cupsGetNamedDest(m_http, name.c_str(), instance.empty() ? nullptr : instance.c_str());
    if (!m_dest) throw kf::core::HResultError(E_FAIL, cupsErrorText("no printer \"" + queue + "\""));
    m_info = cupsCopyDestInfo(m_http, m_dest);
    if (!m_info) {
        // The destructor does not run when a constructor throws, so m_dest is freed here.
        cupsFreeDests(1, m_dest);
        throw kf::core::HResultError(E_FAIL, cupsErrorText("cannot read the attributes of \"" + queue + "\""));
    }
}

CupsQueue::~CupsQueue()
{
    cupsFreeDestInfo(m_info);
    cupsFreeDests(1, m_dest);
}

} // namespace kf::print
