/*
 * Sends one mail message over SMTP with libcurl's blocking easy interface. sendMail runs
 * Impl::send, which checks the server and envelope, builds the address, options, headers and MIME
 * parts, and then hands control to curl_easy_perform. From inside that call libcurl calls back for
 * protocol lines, the abort flag and attachment bytes, and each AttachmentReader encodes its
 * descriptor's content as the upload buffer asks for it. The callbacks share the session's Impl,
 * where they leave flags and a read failure that send uses afterwards to choose the error code and
 * text.
 */
#include "platform/net/MailSend.h"

#include "platform/core/Text.h"
#include "platform/crypto/Base64.h"
#include "platform/crypto/Random.h"
#include "platform/net/FileTransfer.h"
#include "platform/net/MailFormat.h"
#include "platform/net/detail/Curl.h"
#include "platform/net/detail/TrustStore.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <span>
#include <unistd.h>

namespace kf::net {
namespace {

// Applied after escaping, so it bounds the text handed to the hooks and kept as the last error,
// not the raw line.
constexpr std::size_t kMaxLineBytes = 999;
constexpr long kUploadBufferBytes = 512 * 1024;
// Raw bytes read from an attachment at a time: whole base64 lines.
constexpr std::size_t kReadChunkBytes = kBase64LineBytes * 2048;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isIpv4(std::string_view text)
{
    const auto parts = kf::core::split(text, '.');
    if (parts.size() != 4) return false;
    for (const auto& part : parts) {
        if (part.empty() || part.size() > 3) return false;
        for (const char c : part)
            if (!isDigit(c)) return false;
        // The length and digit checks above must come first: with one to three digits std::stoi
        // can neither throw nor overflow.
        if (std::stoi(part) > 255) return false;
    }
    return true;
}

// Tests the character set and the presence of a colon, not the grouping. The colon is also what
// peer() and send() look for when they decide on brackets, and no IPv4 literal or DNS name
// accepted here can hold one.
bool isIpv6(std::string_view text)
{
    if (text.size() < 2 || text.find(':') == std::string_view::npos) return false;
    for (const char c : text)
        if (!isDigit(c) && !(c >= 'a' && c <= 'f') && !(c >= 'A' && c <= 'F') && c != ':' && c != '.') return false;
    return true;
}

// Checks the length of the whole name and then each label: 1 to 63 letters, digits or hyphens,
// with no hyphen at either end.
bool isDnsName(std::string_view text)
{
    if (text.empty() || text.size() > 253) return false;
    // One closing dot (a fully qualified name) is allowed; without this step it would leave an
    // empty last label and the name would be refused.
    if (text.back() == '.') text.remove_suffix(1);
    const auto labels = kf::core::split(text, '.');
    for (const auto& label : labels) {
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (const char c : label)
            if (!isDigit(c) && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '-') return false;
    }
    // A last label of digits only is no top-level domain: such text is a malformed address.
    return !std::all_of(labels.back().begin(), labels.back().end(), isDigit);
}

// A trail or information line: without its line end, its control characters escaped (it comes from the
// server), cut to the bound.
std::string lineText(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    // Escaping comes before the cut because it can lengthen the text; in the other order the
    // result could pass the bound.
    return cutUtf8(kf::core::escapeForLog(text), kMaxLineBytes);
}

// Gives two lower-case digits per byte, high half first, so 0xA7 becomes "a7". Requests above 32
// bytes are cut to 32, the size of the buffer.
std::string randomHex(std::size_t bytes)
{
    std::array<std::uint8_t, 32> raw{};
    kf::crypto::randomBytes(std::span(raw.data(), std::min(bytes, raw.size())));
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < std::min(bytes, raw.size()); ++i) {
        out += kHex[raw[i] >> 4];
        out += kHex[raw[i] & 15];
    }
    return out;
}

// Owns a curl_slist until the end of the scope. libcurl keeps only the pointer for lists such as
// CURLOPT_MAIL_RCPT, so an SList passed that way must outlive the transfer.
struct SList {
    curl_slist* list = nullptr;
    ~SList() { curl_slist_free_all(list); }
    void add(const std::string& text)
    {
        // curl_slist_append copies the text, so temporaries may be passed. On failure it returns
        // null and leaves the old list intact; list is therefore replaced only after the check,
        // and the destructor still frees it.
        curl_slist* grown = curl_slist_append(list, text.c_str());
        if (!grown) throw kf::core::HResultError(E_OUTOFMEMORY, "a mail header list could not grow");
        list = grown;
    }
};

} // namespace

bool isMailHost(std::string_view text) { return isIpv4(text) || isIpv6(text) || isDnsName(text); }

// One attachment's base64 lines, made while libcurl reads them: the file is read once, in whole lines,
// straight into libcurl's upload buffer.
struct AttachmentReader {
    // Not owned, like fd: the reader uses the session for its abort flag and to leave the failure
    // text, and it never closes the descriptor.
    MailSession::Impl* session = nullptr;
    int fd = -1;
    off_t start = 0;
    std::uint64_t size = 0;
    // Raw bytes read from fd so far, not encoded bytes delivered; it never passes size.
    std::uint64_t consumed = 0;
    std::string raw;
    // Encoded lines of the latest chunk. Those before pendingAt have gone to libcurl, and fill()
    // runs only when none are left.
    std::string pending;
    std::size_t pendingAt = 0;

    static size_t read(char* buffer, size_t size, size_t count, void* self);
    static int seek(void* self, curl_off_t offset, int origin);
    bool fill();
};

// The state of a session, which the static callbacks reach through their user pointer. Only
// aborted may be touched from another thread or a signal handler; the rest belongs to the thread
// running the send.
struct MailSession::Impl {
    detail::CurlLibrary library;
    MailServer server;
    MailHooks hooks;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::atomic<bool> aborted{false};
    int lastCode = 0;
    std::string lastText;
    bool answerFollows = false; // the server asked for a log-on step; the client's answer is not shown
    bool envelopeStarted = false;
    // Set by AttachmentReader::fill. libcurl itself learns only that a callback gave up, so this
    // text carries the real cause to send().
    std::string readFailure;

    static_assert(std::atomic<bool>::is_always_lock_free, "abort() must be async-signal-safe");

    // Brackets an IPv6 literal so that its colons stay apart from the port: "::1" and 25 give
    // "[::1]:25".
    std::string peer() const
    {
        const bool bracketed = server.host.find(':') != std::string::npos;
        return (bracketed ? "[" + server.host + "]" : server.host) + ":" + std::to_string(server.port);
    }
    // Records the code and text and hands hr back, so that a caller can return the result of the
    // call directly.
    HRESULT fail(HRESULT hr, int code, const std::string& text)
    {
        lastCode = code;
        lastText = cutUtf8(text, kMaxLineBytes);
        return hr;
    }
    void line(curl_infotype type, std::string_view text);
    void reportCertificate(CURL* curl);
    HRESULT send(const MailEnvelope& envelope, const MailMessage& message);

    static int debug(CURL*, curl_infotype type, char* data, size_t size, void* self);
    static int progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
};

// Reads the next chunk and encodes it into pending. The caller makes sure that consumed is below
// size. For a size of 120000 the first call reads 116736 bytes (2048 lines) and the second 3264,
// so only the last chunk can end in a short line, as appendBase64Lines requires.
bool AttachmentReader::fill()
{
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadChunkBytes, size - consumed));
    raw.resize(want);
    std::size_t got = 0;
    // A read may return fewer bytes than asked for, and encoding a partial line in mid-file would
    // put padding inside the data. The loop therefore goes on until the chunk is full, and retries
    // after a signal unless the session was aborted.
    while (got < want) {
        const ssize_t n = ::read(fd, raw.data() + got, want - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0) {
            session->readFailure = "the file ended after " + std::to_string(consumed + got) + " of " + std::to_string(size) + " bytes";
            return false;
        } else if (errno != EINTR || session->aborted.load()) {
            session->readFailure = std::string("the file could not be read: ") + std::strerror(errno);
            return false;
        }
    }
    consumed += got;
    // The part's length was announced from size, so after the last chunk one more byte is tried:
    // anything but end of file fails the send instead of delivering a truncated copy.
    if (consumed == size) {
        char extra = 0;
        ssize_t n;
        do n = ::read(fd, &extra, 1);
        while (n < 0 && errno == EINTR && !session->aborted.load());
        if (n != 0) {
            session->readFailure = "the file grew while it was sent";
            return false;
        }
    }
    pending.clear();
    pendingAt = 0;
    appendBase64Lines(pending, raw);
    return true;
}

// libcurl's read callback: copies from pending and refills it until the buffer is full or the data
// ends. Returning 0 marks the end of the part, so a failed refill must return CURL_READFUNC_ABORT
// instead, which ends the whole transfer.
size_t AttachmentReader::read(char* buffer, size_t size, size_t count, void* self)
{
    auto& reader = *static_cast<AttachmentReader*>(self);
    if (reader.session->aborted.load()) return CURL_READFUNC_ABORT;
    const std::size_t capacity = size * count;
    std::size_t out = 0;
    while (out < capacity) {
        if (reader.pendingAt == reader.pending.size()) {
            if (reader.consumed == reader.size) break;
            if (!reader.fill()) return CURL_READFUNC_ABORT;
        }
        const std::size_t n = std::min(capacity - out, reader.pending.size() - reader.pendingAt);
        std::memcpy(buffer + out, reader.pending.data() + reader.pendingAt, n);
        reader.pendingAt += n;
        out += n;
    }
    return out;
}

// Supports only a rewind to the beginning, which libcurl needs when it has to send the part again.
// That beginning is start, the offset the descriptor had when the send was set up. The counters
// and pending are reset together, or old lines would precede the new ones.
int AttachmentReader::seek(void* self, curl_off_t offset, int origin)
{
    auto& reader = *static_cast<AttachmentReader*>(self);
    if (offset != 0 || origin != SEEK_SET || ::lseek(reader.fd, reader.start, SEEK_SET) != reader.start) return CURL_SEEKFUNC_CANTSEEK;
    reader.consumed = 0;
    reader.pending.clear();
    reader.pendingAt = 0;
    return CURL_SEEKFUNC_OK;
}

// Handles one protocol line. It tells the trail hook about it, except for the client's line after
// a 334 reply, and calls connected at the first MAIL FROM, the first command after the log-on.
// envelopeStarted limits that call to one per send.
void MailSession::Impl::line(curl_infotype type, std::string_view text)
{
    const std::string shown = lineText(text);
    if (type == CURLINFO_HEADER_IN) {
        // "334" asks for a log-on step; the client's next line answers it with a secret.
        if (shown.starts_with("334")) answerFollows = true;
        if (hooks.trail) hooks.trail(true, maskTrailLine(shown));
        return;
    }
    if (answerFollows) {
        answerFollows = false;
        return;
    }
    if (!envelopeStarted && kf::core::startsWithNoCase(shown, "MAIL FROM:")) {
        envelopeStarted = true;
        if (hooks.connected) hooks.connected();
    }
    if (hooks.trail) hooks.trail(false, maskTrailLine(shown));
}

int MailSession::Impl::debug(CURL*, curl_infotype type, char* data, size_t size, void* self)
{
    auto& impl = *static_cast<Impl*>(self);
    const std::string_view text(data, size);
    switch (type) {
    case CURLINFO_TEXT:
        if (impl.hooks.information) impl.hooks.information(lineText(text));
        break;
    case CURLINFO_HEADER_IN:
    case CURLINFO_HEADER_OUT:
        // One callback can deliver several lines. Each is cut after its LF, and a rest without LF
        // counts as a line, so the 334 and MAIL FROM tests see the start of every line.
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find('\n', start);
            end = end == std::string_view::npos ? text.size() : end + 1;
            impl.line(type, text.substr(start, end - start));
            start = end;
        }
        break;
    default: break; // the message and TLS records stay out of the trail
    }
    return 0;
}

// libcurl calls this during the transfer and also, about once a second, while it waits. A non-zero
// return ends the transfer with CURLE_ABORTED_BY_CALLBACK, so an abort takes effect even when the
// server is silent.
int MailSession::Impl::progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Impl*>(self)->aborted.load() ? 1 : 0;
}

// Takes the details from the first certificate of the chain, the server's own. The chain belongs
// to the handle, so this must run before the handle is cleaned up.
void MailSession::Impl::reportCertificate(CURL* curl)
{
    curl_certinfo* chain = nullptr;
    if (!hooks.certificateAccepted || curl_easy_getinfo(curl, CURLINFO_CERTINFO, &chain) != CURLE_OK || !chain || chain->num_of_certs < 1)
        return;
    std::string subject, issuer, pem;
    for (curl_slist* field = chain->certinfo[0]; field; field = field->next) {
        const std::string_view text(field->data);
        if (text.starts_with("Subject:")) subject = text.substr(8);
        else if (text.starts_with("Issuer:")) issuer = text.substr(7);
        else if (text.starts_with("Cert:")) pem = text.substr(5);
    }
    std::string body;
    for (const auto& part : kf::core::split(pem, '\n'))
        if (!part.starts_with("-----")) body += part;
    // The size reported is that of the DER form, found by decoding the PEM body without its marker
    // lines; if that does not decode, the length of the PEM text is used.
    const auto der = kf::crypto::base64Decode(body);
    hooks.certificateAccepted(der ? der->size() : pem.size(), subject, issuer);
}

HRESULT MailSession::Impl::send(const MailEnvelope& envelope, const MailMessage& message)
{
    // Failures found before libcurl runs use the same number range as transfer failures: 10000
    // plus a CURLcode, here 10042.
    if (aborted.load()) return fail(E_ABORT, 10000 + CURLE_ABORTED_BY_CALLBACK, "The mail was not sent: the job was ended.");
    if (!isMailHost(server.host))
        return fail(E_INVALIDARG, 10000 + CURLE_URL_MALFORMAT, "\"" + server.host + "\" is not a host name or address.");
    if (server.port == 0) return fail(E_INVALIDARG, 10000 + CURLE_URL_MALFORMAT, "The port 0 is not a server port.");
    if (envelope.recipients.empty()) return fail(E_INVALIDARG, 10000 + CURLE_BAD_FUNCTION_ARGUMENT, "The mail has no recipient.");

    CURLU* url = curl_url();
    CURL* curl = curl_easy_init();
    curl_mime* mime = curl ? curl_mime_init(curl) : nullptr;
    // The handle goes first: it lets go of the message parts and the address it was given.
    struct Cleanup {
        CURLU* url;
        CURL* curl;
        curl_mime* mime;
        ~Cleanup()
        {
            curl_easy_cleanup(curl);
            curl_mime_free(mime);
            curl_url_cleanup(url);
        }
    } cleanup{url, curl, mime};
    if (!url || !curl || !mime) return fail(E_OUTOFMEMORY, 10000 + CURLE_OUT_OF_MEMORY, "The mail session could not be created.");

    const bool implicitTls = server.security == MailSecurity::ImplicitTls;
    const std::string host = server.host.find(':') != std::string::npos ? "[" + server.host + "]" : server.host;
    const std::string port = std::to_string(server.port);
    if (curl_url_set(url, CURLUPART_SCHEME, implicitTls ? "smtps" : "smtp", 0) != CURLUE_OK ||
        curl_url_set(url, CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK || curl_url_set(url, CURLUPART_PORT, port.c_str(), 0) != CURLUE_OK)
        return fail(E_INVALIDARG, 10000 + CURLE_URL_MALFORMAT, "\"" + server.host + "\" is not a host name or address.");

    // These belong to a single send; left over from an earlier one, they could suppress a trail
    // line or the connected hook, or give a wrong cause.
    errorBuffer[0] = '\0';
    answerFollows = false;
    envelopeStarted = false;
    readFailure.clear();
    curl_easy_setopt(curl, CURLOPT_CURLU, url);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The debug callback, and with it the trail, information and connected hooks, works only in
    // verbose mode; likewise the progress callback needs NOPROGRESS at 0.
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &Impl::debug);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Impl::progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(server.replyTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(server.replyTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(server.stallTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
    if (server.security == MailSecurity::StartTls) curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    if (server.security != MailSecurity::Clear) {
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        // VERIFYPEER checks the chain of trust, and VERIFYHOST at 2 checks that the certificate
        // names this host. CERTINFO makes libcurl keep the fields that reportCertificate reads.
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(curl, CURLOPT_CERTINFO, 1L);
        if (const std::string refusal = detail::trustSystemStoreAnd(curl, server.caFile); !refusal.empty())
            return fail(E_INVALIDARG, 10000 + CURLE_SSL_CACERT_BADFILE, refusal);
        if (!server.pinnedKey.empty()) {
            const std::string pin = server.pinnedKey.starts_with("sha256//") ? server.pinnedKey : "sha256//" + server.pinnedKey;
            curl_easy_setopt(curl, CURLOPT_PINNEDPUBLICKEY, pin.c_str());
        }
    }
    // The account travels in options of its own: the library echoes addresses in its texts.
    curl_easy_setopt(curl, CURLOPT_USERNAME, server.user.c_str());
    if (server.useKerberos) {
        curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, "AUTH=GSSAPI");
    } else {
        curl_easy_setopt(curl, CURLOPT_PASSWORD, server.password.c_str());
        curl_easy_setopt(curl, CURLOPT_SASL_IR, server.saslInitialResponse ? 1L : 0L);
    }

    const std::string from = "<" + envelope.from + ">";
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
    SList recipients, headers;
    for (const auto& address : envelope.recipients) recipients.add("<" + address + ">");
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients.list);

    const std::string domain = envelope.from.substr(envelope.from.rfind('@') + 1);
    headers.add("Date: " + mailDate(std::chrono::system_clock::now()));
    headers.add("Message-ID: <" + randomHex(16) + "@" + (domain.empty() ? std::string("localhost") : domain) + ">");
    headers.add("From: " + message.fromHeader);
    headers.add("To: " + message.toHeader);
    headers.add("Subject: " + encodeHeaderText(message.subject));
    headers.add("MIME-Version: 1.0");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);

    const std::string text = toCrlf(message.text);
    curl_mimepart* textPart = curl_mime_addpart(mime);
    curl_mime_data(textPart, text.data(), text.size());
    curl_mime_type(textPart, "text/plain; charset=UTF-8");
    curl_mime_encoder(textPart, "quoted-printable");

    // Sized once before the loop: libcurl keeps a pointer to each element, which a growing vector
    // would invalidate.
    std::vector<AttachmentReader> readers(message.attachments.size());
    for (std::size_t i = 0; i < message.attachments.size(); ++i) {
        const MailAttachment& attachment = message.attachments[i];
        AttachmentReader& reader = readers[i];
        reader.session = this;
        reader.fd = attachment.fd;
        reader.size = attachment.size;
        reader.start = ::lseek(attachment.fd, 0, SEEK_CUR);
        if (reader.start < 0) reader.start = 0;
        curl_mimepart* part = curl_mime_addpart(mime);
        // The length announced is the encoded one: 100 raw bytes make a line of 76 characters and
        // one of 60, each with CRLF, so 140. The reader encodes by itself, so the part gets a
        // Content-Transfer-Encoding header but no libcurl encoder.
        curl_mime_data_cb(part, static_cast<curl_off_t>(base64LinesSize(attachment.size)), &AttachmentReader::read,
                          &AttachmentReader::seek, nullptr, &reader);
        curl_mime_type(part, contentTypeOf(attachment.name).c_str());
        SList partHeaders;
        partHeaders.add(attachmentDisposition(attachment.name));
        partHeaders.add("Content-Transfer-Encoding: base64");
        curl_mime_headers(part, partHeaders.list, 1);
        partHeaders.list = nullptr; // the part owns it now
    }
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);

    const CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK) {
        lastCode = 0;
        lastText.clear();
        if (server.security != MailSecurity::Clear) reportCertificate(curl);
        return S_OK;
    }
    long reply = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply);
    // An SMTP error reply is reported as it is, such as 535. With no reply, or a last reply below
    // 400, the CURLcode is used: a timeout (28) gives 10028.
    const int errorCode = reply >= 400 && reply <= 999 ? static_cast<int>(reply) : 10000 + static_cast<int>(code);
    std::string cause = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
    // The most specific cause wins: a failed attachment read, then an abort, then libcurl's
    // detailed message, then its general text for the code.
    if (!readFailure.empty()) cause = "an attachment could not be sent: " + readFailure;
    else if (code == CURLE_ABORTED_BY_CALLBACK) cause = "the job was ended before the server accepted the mail";
    const std::string what = detail::isVerificationFailure(code) ? " could not be verified: " : ": ";
    return fail(detail::toHResult(code), errorCode, "The mail server " + peer() + what + cause);
}

MailSession::MailSession(MailServer server, MailHooks hooks) : m_impl(std::make_unique<Impl>())
{
    m_impl->server = std::move(server);
    m_impl->hooks = std::move(hooks);
}

MailSession::~MailSession() = default;

// Only stores to a lock-free atomic, which is what allows the call from a signal handler; the
// callbacks and the read loop notice the flag later.
void MailSession::abort() noexcept { m_impl->aborted.store(true); }
int MailSession::lastErrorCode() const { return m_impl->lastCode; }
const std::string& MailSession::lastErrorText() const { return m_impl->lastText; }

// Turns an HResultError thrown while the message is put together into a recorded failure and its
// HRESULT. Other exception types pass through to the caller.
HRESULT sendMail(MailSession& session, const MailEnvelope& envelope, const MailMessage& message)
{
    try {
        return session.m_impl->send(envelope, message);
    } catch (const kf::core::HResultError& error) {
        return session.m_impl->fail(error.hresult(), 10000 + CURLE_OUT_OF_MEMORY, error.what());
    }
}

} // namespace kf::net
