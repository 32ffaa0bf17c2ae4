#pragma once
// Output name templates: literal text with FileNameTokens ("{BatchID}", "{FN}", "{DD}", "{#03b}" ...).
// A template is expanded in three stages: once per job (batch id, scanner, user, machine, button,
// destination), once per batch of pages (date and time) and once per page (page number, mode, size).
// Every stage reads the template once from left to right and replaces each token of its stage by its
// value; a value is never read again for tokens. Values that come from outside (names of the scanner,
// user, machine, button and link) are cleaned first so that they cannot add a folder or a token.
#include "platform/core/Types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kf::shared {

// The default page-name template.
inline constexpr std::string_view kDefaultNameTemplate = "~KF{BatchID}I{#03b}";

// The batch id generator: a 32-bit state, state = state × 214013 + 2531011, each draw (state >> 16) & 0x7FFF.
class BatchIdGenerator {
public:
    explicit BatchIdGenerator(std::uint32_t seed) : m_state(seed) {}
    int draw();
    // Four characters "0"-"9", "A"-"Z": five draws, the first discarded, each floor(r × 36 / 32768).
    std::string batchId();

private:
    std::uint32_t m_state;
};
// The seed of a job's batch id: seconds since 1970 + process id + thread id.
std::uint32_t batchIdSeed();
// A batch id from a fresh seed.
std::string newBatchId();

// The job stage's values, before cleaning.
struct JobTokenValues {
    std::string batchId;
    std::string scannerName;  // {FN}
    std::string userName;     // {User}
    std::string machineName;  // {Mach}
    std::string buttonName;   // {Bttn}: full stops are removed
    std::string destination;  // {Dest}: see destinationToken
};
// {Dest}: "Multiple Destinations" with the multi-destination flag; else the link's name from its signature
// (the text after the last "{" when it ends with "}", without that brace); else a single space.
std::string destinationToken(std::string_view linkSignature, bool multipleDestinations);
// An outside value made fit for a file name: "/", NUL, control characters and each of \ : * ? " < > - !
// { } ( ) # ' . become "_".
std::string cleanTokenValue(std::string_view value);
// The file-name filter of page-size names: each of \ : / * ? " < > - ! { } ( ) # ' . becomes "_".
std::string makeSafeName(std::string_view text);

// Job stage. keepBatchId leaves "{BatchID}" in place (the form from which a new batch id can be drawn).
std::string expandJobTokens(std::string_view nameTemplate, const JobTokenValues& values, bool keepBatchId = false);
// Date stage at the moment (seconds since 1970), in the user's language.
std::string expandDateTokens(std::string_view nameTemplate, std::int64_t secondsSinceEpoch);
// Page stage: {#b} and {#03b} the page number, {Mode} the mode text, {Size} the size name when given
// (nothing leaves "{Size}" in place).
std::string expandPageTokens(std::string_view nameTemplate, LONG pageNumber, std::string_view mode,
                             const std::optional<std::string>& sizeName);
// {Mode} of a configuration's DataType: "Gray" for 2 or 8, "Color" for 4 or 16, else "Mono".
std::string modeToken(DWORD dataType);

// True when the expanded name can stand as one file name inside its folder: not empty, not "." or "..",
// no "/" and no NUL.
bool isSingleFileName(std::string_view name);

} // namespace kf::shared
