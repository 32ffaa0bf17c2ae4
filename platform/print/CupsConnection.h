#pragma once
// The one place that holds libcups objects for the layer: a connection to the configured print server
// and a queue looked up on it. Private to platform/print.
#include <cups/cups.h>

#include <string>

namespace kf::print {

// A connection to cupsServer() (a host or a local socket), never to the queue's own URI.
class CupsConnection {
public:
    CupsConnection();   // throws HResultError E_FAIL when the server cannot be reached
    ~CupsConnection();
    CupsConnection(const CupsConnection&) = delete;
    CupsConnection& operator=(const CupsConnection&) = delete;
    http_t* http() const { return m_http; }

private:
    http_t* m_http = nullptr;
};

// A queue ("name" or "name/instance") and its attributes on a connection.
class CupsQueue {
public:
    CupsQueue(CupsConnection& connection, const std::string& queue);   // throws HResultError E_FAIL
    ~CupsQueue();
    CupsQueue(const CupsQueue&) = delete;
    CupsQueue& operator=(const CupsQueue&) = delete;
    http_t* http() const { return m_http; }
    cups_dest_t* dest() const { return m_dest; }
    cups_dinfo_t* info() const { return m_info; }

private:
    http_t* m_http;
    cups_dest_t* m_dest = nullptr;
    cups_dinfo_t* m_info = nullptr;
};

// The print system's text for its last error, prefixed by what failed.
std::string cupsErrorText(const std::string& what);

} // namespace kf::print
