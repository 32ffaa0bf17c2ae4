#pragma once
// The pieces of a mail message that do not need a server: header texts, attachment headers, the base64
// line form of attachments, and address lists.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::net {

// A header value: as it stands when it is ASCII, else RFC 2047 encoded words (UTF-8, base64), folded
// so that no line passes 76 characters and no word splits a UTF-8 sequence.
std::string encodeHeaderText(std::string_view utf8);
// The Date header's value (RFC 5322, local time with its offset, English names whatever the locale).
std::string mailDate(std::chrono::system_clock::time_point when);
// The Content-Type of an attachment, from its name's extension; application/octet-stream when unknown.
std::string contentTypeOf(std::string_view fileName);
// The Content-Disposition header of an attachment: a quoted name when it is printable ASCII, else the
// RFC 2231 form (filename*=UTF-8''...).
std::string attachmentDisposition(std::string_view fileName);
// Text with every line ended by CRLF (a lone LF or CR becomes CRLF).
std::string toCrlf(std::string_view text);

// The size of bytes bytes in base64 lines of 76 characters, each ended by CRLF.
std::uint64_t base64LinesSize(std::uint64_t bytes);
// Appends the base64 lines of raw to out. raw must be a whole number of 57-byte lines, except for the
// last piece of the data.
void appendBase64Lines(std::string& out, std::string_view raw);
// Raw bytes per base64 line.
constexpr std::size_t kBase64LineBytes = 57;

// One entry of an address list: the text as written and the address for the envelope.
struct MailAddress {
    std::string written; // "Name <a@b>" or "a@b", blanks at both ends removed
    std::string address; // "a@b"
};
// The entries of a list separated by "," or ";" (empty entries skipped). nullopt when an entry's
// address is empty, holds a blank, a control character, "<" or ">", or has text after its ">".
std::optional<std::vector<MailAddress>> parseAddressList(std::string_view text);

} // namespace kf::net
