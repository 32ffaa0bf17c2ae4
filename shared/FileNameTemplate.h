#pragma once
// Output name templates: literal text with FileNameTokens ("{BatchID}", "{FN}", "{DD}", "{#03b}" ...).
// A template is expanded in three stages: once per job (batch id, scanner, user, machine, button,
// destination), once per batch of pages (date and time) and once per page (page number, mode, size).
// Every stage reads the template once from left to right and replaces each token of its stage by its
// value; a value is never read again for tokens. Values that come from outside (names of the scanner,
// user, machine, button and link) are cleaned first so that they cannot add a folder or a token.
#include "platform/core/Types.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::shared {

// The default page-name template.
inline constexpr std::string_view kDefaultNameTemplate = "~KF{BatchID}I{#03b}";
// The custom pattern offered when a button gets custom naming without a stored pattern.
inline constexpr std::string_view kDefaultCustomPattern = "KF4_{BatchID}_{#b}";

// When a token gets its value: once per job, per batch (date and time) or per page.
enum class TokenStage { Job, Date, Page };

// One token of the name templates: its text, its stage, the value the options page previews for it
// (empty for date and time tokens and for the two names the preview takes from the page) and, for date
// and time tokens, the strftime format of its value.
struct FileNameToken {
    std::string_view text;
    TokenStage stage;
    std::string_view previewValue;
    const char* timeFormat;
};

// The 28 tokens in the order of the options page's token list.
inline constexpr std::array<FileNameToken, 28> kFileNameTokens{{
    {"{FN}", TokenStage::Job, "", nullptr},
    {"{#b}", TokenStage::Page, "100", nullptr},
    {"{#03b}", TokenStage::Page, "001", nullptr},
    {"{D}", TokenStage::Date, "", "%#d"},
    {"{DD}", TokenStage::Date, "", "%d"},
    {"{DDD}", TokenStage::Date, "", "%a"},
    {"{DDDD}", TokenStage::Date, "", "%A"},
    {"{M}", TokenStage::Date, "", "%#m"},
    {"{MM}", TokenStage::Date, "", "%m"},
    {"{MMM}", TokenStage::Date, "", "%b"},
    {"{MMMM}", TokenStage::Date, "", "%B"},
    {"{YY}", TokenStage::Date, "", "%y"},
    {"{YYYY}", TokenStage::Date, "", "%Y"},
    {"{h}", TokenStage::Date, "", "%#I"},
    {"{hh}", TokenStage::Date, "", "%I"},
    {"{H}", TokenStage::Date, "", "%#H"},
    {"{HH}", TokenStage::Date, "", "%H"},
    {"{m}", TokenStage::Date, "", "%#M"},
    {"{mm}", TokenStage::Date, "", "%M"},
    {"{s}", TokenStage::Date, "", "%#S"},
    {"{ss}", TokenStage::Date, "", "%S"},
    {"{User}", TokenStage::Job, "UserName", nullptr},
    {"{Mach}", TokenStage::Job, "MachName", nullptr},
    {"{Dest}", TokenStage::Job, "DestName", nullptr},
    {"{Bttn}", TokenStage::Job, "", nullptr},
    {"{Mode}", TokenStage::Page, "Mono", nullptr},
    {"{Size}", TokenStage::Page, "Letter", nullptr},
    {"{BatchID}", TokenStage::Job, "ABCD", nullptr},
}};
// The token whose text is exactly text (letter case counts); null for none.
const FileNameToken* findFileNameToken(std::string_view text);

// A pattern read into runs: literal text, or one token of the table.
struct PatternRun {
    const FileNameToken* token = nullptr; // null for literal text
    std::string text;                     // the literal text, or the token's text
};

// Results of the pattern checks.
enum PatternResult : int {
    kPatternValid = 0,
    kPatternBadCharacter = -1,  // a character a file name cannot hold (\ / : * ? " < > |, control characters)
    kPatternEmpty = -2,
    kPatternMisplacedBrace = -3, // "{" inside a token, "}" outside one, or a token not closed
    kPatternUnknownToken = -4,
    kPatternTooLong = -5,       // longer than the preview allows, or a name the file system cannot hold
};
// Missing-token bits of a valid pattern.
inline constexpr unsigned kMissingImageNumber = 1;
inline constexpr unsigned kMissingBatchId = 2;
// The most characters a preview (without extension) may have.
inline constexpr int kMaxPatternLength = 64;

// Reads a pattern into runs; kPatternValid or the first fault (-1 to -4). Invalid UTF-8 is a bad character.
int parsePattern(std::string_view pattern, std::vector<PatternRun>& runs);
// The bits of the unique-name tokens the pattern lacks.
unsigned missingTokens(std::string_view pattern);
// The preview length the rule allows for a pattern lacking those tokens (64, less 3 and 4).
int maxPreviewLength(unsigned missing);

// The sample values of the preview: the scanner's and the button's names and the moment of the dates.
struct PreviewValues {
    std::string scannerName;
    std::string buttonName;
    std::int64_t moment = 0;
};
// The preview value of one token; the names are cleaned as a job cleans them.
std::string previewTokenValue(const FileNameToken& token, const PreviewValues& values);
// Checks a pattern and builds its preview (sample values, then extension). Answers a PatternResult;
// on success missing holds the missing-token bits. The preview is a single file name of at most 255
// bytes; a longer one is kPatternTooLong.
int expandPattern(std::string_view pattern, const PreviewValues& values, std::string_view extension,
                  std::string& preview, unsigned& missing);
// The preview extension: "F.bmp" while unique names are checked, ".bmp" while not.
std::string_view previewExtension(bool checksUniqueNames);
// True unless NoCheckForUniqueFileName is the DWORD 1 under the product key of HKEY_CURRENT_USER; the one
// reader of that switch for the options page and the job.
bool checksUniqueFileNames();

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
// A locale's date or time text made fit for a file name: "/" and control characters are dropped.
std::string cleanLocaleValue(std::string_view value);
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

// Where name holds the first character that the options page forbids in a file name (\ / : * ? " < > |
// and control characters); npos when it holds none.
std::size_t findForbiddenNameCharacter(std::string_view name);

// True when the expanded name can stand as one file name inside its folder: not empty, not "." or "..",
// no "/", no NUL and at most 255 bytes.
bool isSingleFileName(std::string_view name);

} // namespace kf::shared
