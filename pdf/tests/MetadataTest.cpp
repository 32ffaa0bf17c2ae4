// Metadata as readers see it: the creation date in the zone of the moment it was taken, and texts read
// back from the Info dictionary (pdfinfo) and the XMP packet (pdfinfo -meta), which must agree.
#include "pdf/PdfWriter.h"
#include "pdf/tests/PdfTesting.h"
#include "platform/core/Files.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

namespace fs = std::filesystem;
using namespace kf::pdf;
using namespace kf::pdf::testing;

// 15 January and 15 July 2026, 12:00 UTC.
constexpr std::int64_t kJanuary = 1768478400;
// The two moments lie 181 days apart, one in northern winter and one in summer, so a zone with
// daylight saving gives a different offset for each: Berlin is +01:00 for kJanuary and +02:00 for
// kJuly.
constexpr std::int64_t kJuly = 1784116800;

// One moment seen from one zone, with the same local time spelled both ways: the PDF form splits
// the offset with apostrophes, the XMP form is ISO 8601 with a colon.
struct ZoneCase { const char* tz; std::int64_t when; const char* pdfDate; const char* xmpDate; };
// Half-hour offsets catch code that keeps whole hours: 12:00 UTC is 17:30 at +05:30 and 08:30 at
// -03:30, where the sign has to cover the minutes too. A zero offset is expected with a minus
// sign.
constexpr ZoneCase kZoneCases[] = {
    {"Asia/Kolkata", kJuly, "D:20260715173000+05'30'", "2026-07-15T17:30:00+05:30"},
    {"America/St_Johns", kJanuary, "D:20260115083000-03'30'", "2026-01-15T08:30:00-03:30"},
    {"UTC", kJuly, "D:20260715120000-00'00'", "2026-07-15T12:00:00-00:00"},
    {"Europe/Berlin", kJuly, "D:20260715140000+02'00'", "2026-07-15T14:00:00+02:00"},
    {"Europe/Berlin", kJanuary, "D:20260115130000+01'00'", "2026-01-15T13:00:00+01:00"},
};

// Sets TZ for the life of the object.
class ZoneSetting {
public:
    explicit ZoneSetting(const char* tz)
    {
        // Copied into a string because the setenv that follows may invalidate the pointer getenv
        // returned.
        if (const char* old = std::getenv("TZ")) m_old = old;
        ::setenv("TZ", tz, 1);
    }
    ~ZoneSetting()
    {
        // A variable that was unset has to be unset again. Setting it to an empty text would
        // select UTC instead of the system's own zone for the tests that run later.
        if (m_old) ::setenv("TZ", m_old->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> m_old;
};

TEST(Metadata, CreationDateTakesTheZoneOffsetInEffectAtThatMoment)
{
    kf::testing::TempRoot root;
    for (const auto& c : kZoneCases) {
        SCOPED_TRACE(std::string(c.tz) + " " + c.pdfDate);
        // Declared inside the loop, so the previous zone is restored before the next row sets its
        // own, also when a row leaves early through an exception.
        ZoneSetting zone(c.tz);
        PdfEnvironment environment = PdfEnvironment::system();
        // Captures the row by reference, which holds because the document does not outlive this
        // pass of the loop.
        environment.now = [&] { return c.when; };
        PdfDocument doc(environment);
        // Named by the row's index, 0.pdf to 4.pdf, since Berlin stands in the table twice.
        const fs::path output = root.path() / (std::to_string(&c - kZoneCases) + ".pdf");
        saveDocument(doc, output);
        const std::string bytes = kf::core::readFile(output);
        // Both dates are expected side by side and equal, the offset included.
        EXPECT_NE(bytes.find(std::string("/CreationDate(") + c.pdfDate + ")/ModDate(" + c.pdfDate + ")"),
                  std::string::npos);
        EXPECT_NE(bytes.find(std::string("<xap:CreateDate>") + c.xmpDate + "</xap:CreateDate>"), std::string::npos);
    }
}

// The Title line of pdfinfo, or nothing when the key is absent.
std::optional<std::string> infoTitle(const fs::path& pdf)
{
    int status = -1;
    const std::string output = kf::testing::programOutput({"pdfinfo", "-enc", "UTF-8", pdf.string()}, &status);
    EXPECT_EQ(status, 0);
    const std::string key = "Title:";
    // Walks the output line by line. For a last line without a line feed, end is npos, and substr
    // cuts the oversized count down to what is left.
    for (std::size_t at = 0; at < output.size();) {
        const auto end = output.find('\n', at);
        const std::string line = output.substr(at, end - at);
        if (line.starts_with(key)) return line.substr(line.find_first_not_of(' ', key.size()));
        // Without this break, npos + 1 would wrap to 0 and the search would start again from the
        // top for ever.
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return std::nullopt;
}

// dc:title of the XMP packet, read with an XML parser; nothing when there is none.
std::optional<std::string> xmpTitle(const fs::path& pdf, const fs::path& work)
{
    int status = -1;
    const std::string meta = kf::testing::programOutput({"pdfinfo", "-meta", pdf.string()}, &status);
    EXPECT_EQ(status, 0);
    const fs::path packet = work / "meta.xml";
    kf::testing::writeTestFile(packet, meta);
    const ToolRun wellFormed = runTool({"xmllint", "--noout", packet.string()});
    EXPECT_EQ(wellFormed.status, 0) << wellFormed.output;
    const ToolRun count = runTool({"xmllint", "--xpath", "count(//*[local-name()='title'])", packet.string()});
    // Counted first because string() gives an empty text both for a missing title and for an empty
    // one, and the test must tell them apart.
    if (count.output == "0\n") return std::nullopt;
    // local-name() matches without declaring the packet's namespaces to xmllint. The parser
    // resolves entities, so a title stored as &amp;&lt; comes back as the two characters &<.
    ToolRun title = runTool({"xmllint", "--xpath", "string(//*[local-name()='title']//*[local-name()='li'])",
                             packet.string()});
    if (title.output.ends_with('\n')) title.output.pop_back();   // xmllint ends its answer with a line feed
    return title.output;
}

// The title is UTF-8 and serves both as input and as the expected answer.
struct TitleCase { const char* why; const char* title; };
constexpr TitleCase kTitleCases[] = {
    {"unbalanced parenthesis", "a(b"},
    {"backslash", "c\\d"},
    {"parentheses the wrong way round", "x)y("},
    {"XML specials", "&<"},
    {"non-ASCII", "\xC3\xA9"},
    {"empty removes the key", ""},
};

TEST(Metadata, TitlesReadBackTheSameFromInfoAndXmp)
{
    kf::testing::TempRoot root;
    for (const auto& c : kTitleCases) {
        SCOPED_TRACE(c.why);
        PdfDocument doc(fixedEnvironment());
        // The PDF/A setting is needed for the passesPdfaCheck at the end of the loop.
        doc.options.Compatibility = PDFCOMPAT_A;
        doc.info().title = c.title;
        addDctPage(doc);   // the readers refuse a document without pages
        const fs::path output = root.path() / (std::to_string(&c - kTitleCases) + ".pdf");
        saveDocument(doc, output);
        // An empty title is expected to read back as no title at all, from both places, and not as
        // an empty text.
        const auto expected = *c.title ? std::optional<std::string>(c.title) : std::nullopt;
        EXPECT_EQ(infoTitle(output), expected);
        EXPECT_EQ(xmpTitle(output, root.path()), expected);
        EXPECT_TRUE(passesPdfaCheck(output));
    }
}

} // namespace
