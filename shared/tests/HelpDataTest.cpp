// The help that ships with the installation: every document, anchor and context-help topic that the sources
// can open is there, and the help pages link only to what ships. The requests are read from the sources
// themselves, so that a page added later is checked as well.
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/StringTable.h"
#include "platform/core/Text.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "shared/ConfigurePage.h"
#include "shared/HelpDisplay.h"
#include "shared/HelpFiles.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

namespace fs = std::filesystem;
using kf::ui::testing::scripted;

namespace {

// What the sources ask of the help, each with a file that asks for it.
struct HelpRequests {
    std::map<std::string, std::string> anchors;   // "#scan_settings_tab.htm"
    std::map<std::string, std::string> documents; // "RA4Zozi\RA4Zozi.htm", as the program holds the text
    std::map<std::string, std::string> pages;     // pages found by name in the data folder ("QuickReference.htm")
    std::map<unsigned, std::string> topics;       // context-help topic numbers
};

unsigned numberOf(const std::string& literal) { return static_cast<unsigned>(std::stoul(literal, nullptr, 0)); }

// The text between the brace at open and its partner.
std::string bracedBody(const std::string& text, std::size_t open)
{
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        if (text[i] == '{') ++depth;
        if (text[i] == '}' && --depth == 0) return text.substr(open, i - open + 1);
    }
    return text.substr(open);
}

// Every integer literal of text that the pattern's first group catches, but 0 (no topic).
void addNumbers(const std::string& text, const std::regex& pattern, const std::string& file, HelpRequests& found)
{
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
        const unsigned topic = numberOf((*it)[1]);
        if (topic != 0) found.topics.emplace(topic, file);
    }
}

void scanSource(const fs::path& file, HelpRequests& found)
{
    const std::string bytes = kf::core::readFile(file);
    // Only files that name help at all are read closely: the patterns below are slow on the whole tree.
    const bool namesHelp = bytes.find("elpTopic") != std::string::npos || bytes.find("HelpDocument") != std::string::npos ||
                           bytes.find(".htm\"") != std::string::npos || bytes.find("kQuickReferencePage") != std::string::npos ||
                           bytes.find("ShowContextHelpPopup") != std::string::npos || bytes.find(".topic") != std::string::npos;
    if (!namesHelp) return;
    std::string text;
    for (const std::string& line : kf::core::split(bytes, '\n'))
        if (!kf::core::trim(line).starts_with("//")) text += line + "\n"; // comments name examples, not requests
    const std::string name = file.string();

    static const std::regex anchor(R"re("(#[A-Za-z0-9_.\-]+\.htm)")re");
    for (std::sregex_iterator it(text.begin(), text.end(), anchor), end; it != end; ++it) found.anchors.emplace((*it)[1], name);
    static const std::regex document(R"re(k\w*HelpDocument\s*=\s*"([^"]+)")re");
    static const std::regex quickReference(R"re(kQuickReferencePage\s*=\s*"([^"]+)")re");
    for (std::sregex_iterator it(text.begin(), text.end(), document), end; it != end; ++it) {
        std::string path = (*it)[1];
        for (std::size_t at = path.find("\\\\"); at != std::string::npos; at = path.find("\\\\", at + 1)) path.erase(at, 1);
        found.documents.emplace(path, name);
    }
    for (std::sregex_iterator it(text.begin(), text.end(), quickReference), end; it != end; ++it) found.pages.emplace((*it)[1], name);

    // A page's helpTopic and its kind: the numbers their bodies answer.
    static const std::regex definition(R"re(\b\w*[hH]elpTopic\w*\s*\([^;{)]*\)\s*(const\s*)?(override\s*)?\{)re");
    static const std::regex answered(R"re((?:return|\?|:)\s*(0x[0-9A-Fa-f]+|\d+)u?\b)re");
    for (std::sregex_iterator it(text.begin(), text.end(), definition), end; it != end; ++it)
        addNumbers(bracedBody(text, static_cast<std::size_t>(it->position() + it->length() - 1)), answered, name, found);
    // Tables of control and topic.
    static const std::regex table(R"re(kHelpTopics\[\]\s*=\s*\{)re");
    static const std::regex row(R"re(\{\s*IDC_\w+\s*,\s*(0x[0-9A-Fa-f]+|\d+)\s*\})re");
    for (std::sregex_iterator it(text.begin(), text.end(), table), end; it != end; ++it)
        addNumbers(bracedBody(text, static_cast<std::size_t>(it->position() + it->length() - 1)), row, name, found);
    // Topics handed to the pop-up directly, and those of the application lists' traits.
    static const std::regex popup(R"re(ShowContextHelpPopup\s*\(\s*info\s*,([^;]*)\)\s*;)re");
    static const std::regex literal(R"re(\b(0x[0-9A-Fa-f]+|\d+)\b)re");
    for (std::sregex_iterator it(text.begin(), text.end(), popup), end; it != end; ++it) addNumbers((*it)[1], literal, name, found);
    static const std::regex trait(R"re(\.topic\w+\s*=\s*(\d+))re");
    addNumbers(text, trait, name, found);
}

HelpRequests requestsOfTheSources()
{
    HelpRequests found;
    const fs::path root = KF_SOURCE_DIR;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string leaf = it->path().filename().string();
        if (it->is_directory()) {
            // Tests and test support ask for documents of their own making; build folders hold copies.
            if (leaf.starts_with(".") || leaf.starts_with("build") || leaf == "tests" || leaf == "testing" || leaf == "bench")
                it.disable_recursion_pending();
            continue;
        }
        const std::string extension = it->path().extension().string();
        if (extension == ".cpp" || extension == ".h") scanSource(it->path(), found);
    }
    return found;
}

// The local file behind a "file://" address of the help, without its anchor.
fs::path fileOf(const std::string& url)
{
    std::string path = url.substr(std::string_view("file://").size());
    path = path.substr(0, path.find('#'));
    std::string decoded;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size()) {
            decoded += static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += path[i];
        }
    }
    return decoded;
}

// The element ids of an HTML page.
std::multiset<std::string> idsOf(const fs::path& page)
{
    const std::string html = kf::core::readFile(page);
    static const std::regex id(R"re(\bid="([^"]*)")re");
    std::multiset<std::string> ids;
    for (std::sregex_iterator it(html.begin(), html.end(), id), end; it != end; ++it) ids.insert((*it)[1]);
    return ids;
}

TEST(HelpData, EveryDocumentAnchorAndTopicTheSourcesOpenShips)
{
    const HelpRequests requests = requestsOfTheSources();
    // The scan must find a request of every form, or a missing page would pass unseen.
    for (unsigned topic : {0x3001u, 0x300Bu, 0x4001u, 4413u, 4607u, 4704u, 36865u})
        ASSERT_TRUE(requests.topics.contains(topic)) << "the sources' topic " << topic << " was not found";
    ASSERT_TRUE(requests.anchors.contains("#scan_settings_tab.htm"));
    for (const char* document : {"RA4Zozi\\RA4Zozi.htm", "VRSHelp\\VRSHelp.htm", "LucentaHelp\\LucentaHelp.htm"})
        ASSERT_TRUE(requests.documents.contains(document)) << document;
    ASSERT_TRUE(requests.pages.contains("QuickReference.htm"));
    std::map<unsigned, std::string> topics = requests.topics;
    // The folder link's option tree answers 4704 plus the index of one of its first five options.
    for (unsigned topic = 4705; topic <= 4708; ++topic) topics.emplace(topic, requests.topics.at(4704));

    const auto table = kf::core::StringTable::load(kf::core::folderPath(kf::core::Folder::Help) / "CSHelp.topics");
    for (const auto& [topic, source] : topics) {
        SCOPED_TRACE(source);
        EXPECT_FALSE(table.text(topic).value_or("").empty()) << "no text for topic " << topic << " (0x" << std::hex << topic << ")";
    }

    for (const auto& [document, source] : requests.documents) {
        SCOPED_TRACE(source);
        scripted().launches.clear();
        EXPECT_TRUE(kf::shared::ShowHelpTopic(document, "")) << document;
    }
    for (const auto& [page, source] : requests.pages) {
        SCOPED_TRACE(source);
        // Looked up for any scanner: one that ships no page of its own gets the installation's.
        EXPECT_TRUE(fs::is_regular_file(kf::shared::GetHelpFilePath("Any Scanner", page))) << page;
    }

    for (const auto& [anchor, source] : requests.anchors) {
        SCOPED_TRACE(source);
        scripted().launches.clear();
        ASSERT_TRUE(kf::shared::ShowHelpTopic(kf::config::kPageHelpDocument, anchor)) << anchor;
        ASSERT_EQ(scripted().launches.size(), 1u);
        const std::string url = scripted().launches[0].back();
        ASSERT_TRUE(url.ends_with(anchor)) << url;
        EXPECT_TRUE(idsOf(fileOf(url)).contains(anchor.substr(1))) << fileOf(url) << " has no " << anchor;
    }
}

TEST(HelpData, ShippedPagesLinkOnlyToWhatShipsAndNameEachPlaceOnce)
{
    const fs::path help = kf::core::folderPath(kf::core::Folder::Help);
    std::vector<fs::path> pages;
    for (const auto& entry : fs::recursive_directory_iterator(help))
        if (entry.path().extension() == ".htm") pages.push_back(entry.path());
    ASSERT_GE(pages.size(), 4u) << "the help folder holds its documents";
    static const std::regex href(R"re(\bhref="([^"]*)")re");
    for (const fs::path& page : pages) {
        SCOPED_TRACE(page);
        const std::multiset<std::string> ids = idsOf(page);
        for (const std::string& id : ids) EXPECT_EQ(ids.count(id), 1u) << "id " << id << " twice";
        const std::string html = kf::core::readFile(page);
        for (std::sregex_iterator it(html.begin(), html.end(), href), end; it != end; ++it) {
            const std::string link = (*it)[1];
            SCOPED_TRACE(link);
            EXPECT_EQ(link.find(':'), std::string::npos) << "help links stay inside the installation";
            const auto hash = link.find('#');
            const fs::path target = hash == 0 ? page : page.parent_path() / link.substr(0, hash);
            ASSERT_TRUE(fs::is_regular_file(target));
            if (hash != std::string::npos) {
                EXPECT_TRUE(idsOf(target).contains(link.substr(hash + 1)));
            }
        }
    }
}

TEST(HelpData, EveryBackslashOfATopicTextShowsAsWritten)
{
    // The table reads "\n", "\t", "\r" and "\\" as escapes and drops any other backslash.
    const std::string text = kf::core::readFile(kf::core::folderPath(kf::core::Folder::Help) / "CSHelp.topics");
    for (const std::string& line : kf::core::split(text, '\n')) {
        if (line.empty() || line.front() == '#') continue;
        for (std::size_t at = line.find('\\'); at != std::string::npos; at = line.find('\\', at + 2)) {
            ASSERT_LT(at + 1, line.size()) << line;
            EXPECT_NE(std::string_view("\\ntr").find(line[at + 1]), std::string_view::npos) << line;
        }
    }
}

} // namespace
