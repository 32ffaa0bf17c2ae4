/*
 * Drives a broker through its interface and compares its answers with a fixed table of links and
 * of invocations. Both checks collect mismatches in a Failures object and carry on after one, so a
 * single run reports as much as it can. The walk check steps through the list and reads each
 * link's properties at the current position. The invocation check fills a document list, invokes
 * links, and judges each call by its answer and by what the links appended to the transfers file.
 */
#include "LinkEngine/LinkBroker/tests/BrokerScenarios.h"

#include "LinkEngine/LinkBroker/tests/TestLinks.h"
#include "interfaces/IPictavoLink.h"
#include "interfaces/LinkSignature.h"
#include "platform/core/HResult.h"
#include "platform/core/Text.h"

#include <fstream>
#include <set>
#include <sstream>

namespace kf::link::testing {
namespace {

// Gathers failure texts instead of stopping at the first; an empty list means that the
// expectations held.
class Failures {
public:
    void expect(bool holds, const std::string& what)
    {
        if (!holds) m_list.push_back(what);
    }
    void expectHr(HRESULT got, HRESULT wanted, const std::string& what)
    {
        if (got != wanted)
            m_list.push_back(what + ": " + kf::core::nameForHResult(got) + " instead of " + kf::core::nameForHResult(wanted));
    }
    // Moves the list out, so it is called once, as the last step of a check.
    std::vector<std::string> take() { return std::move(m_list); }

private:
    std::vector<std::string> m_list;
};

// A file that cannot be opened reads as empty text, so a transfers file that does not exist yet
// counts as having no records.
std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

std::vector<ExpectedLink> expectedLinks()
{
    constexpr std::uint32_t kPictureFlags = kFlagHasPropertiesPage | kFlagNativeExtensions | kFlagAcceptAll |
                                            kFlagImageJpeg | kFlagHasPreferences;
    // The order matters: checkWalk compares the entry at index i with the link at walk position i.
    return {
        {"Picture one", 0xF009, kPictureFlags, CLSID_PictureLinks, 100},
        {"Picture two", 0xF009, kPictureFlags, CLSID_PictureLinks, 102},
        {"Mail one", 0xF004, kFlagAcceptStack, CLSID_MailLinks, 7},
        {"Mail two", 0xF004, kFlagAcceptStack, CLSID_MailLinks, 8},
        {"Transfer to Storage", 0xF009, kFlagNativeExtensions, CLSID_TransferLinks, 1},
        {"Burn to CD", 0xF009, kFlagNativeExtensions, CLSID_TransferLinks, 2},
        {"Failing transfer", 0xF009, kFlagNativeExtensions, CLSID_TransferLinks, 3},
        {"", 0xF005, kFlagNativeExtensions, CLSID_OddLinks, 20},
        {"Huge picture", 0xF005, kFlagNativeExtensions, CLSID_OddLinks, 23},
        {"", 0xF005, kFlagNativeExtensions, CLSID_OddLinks, 24}, // the 300-byte name, filled in below
        {"Apart", 0xF001, kFlagHasPropertiesPage | kFlagNativeExtensions, CLSID_ApartLinks, 1},
    };
}

// Compares type, name, icon and signature; the table's flags and ids are not looked at here. The
// property getters take no position, so they answer for the link the walk has reached, and each
// GetNextLinkPosition call moves them on.
std::vector<std::string> checkWalk(ILinkBroker& broker)
{
    Failures f;
    // ExpectedLink keeps only a pointer to its name, so this string has to live as long as the
    // table that points into it.
    const std::string longName(300, 'L');
    auto expected = expectedLinks();
    // Index 9 is the entry with id 24; a row added or removed before it in the table shifts this
    // number.
    expected[9].name = longName.c_str();

    // Starting at -1 lets the check for 0 prove that the call wrote the position.
    LONG stale = 0, position = -1, session = 0;
    f.expectHr(broker.GetFirstLinkPosition(&position, &stale), S_OK, "first walk");
    f.expectHr(broker.GetFirstLinkPosition(&position, &session), S_OK, "second walk, right after");
    f.expect(position == 0, "the walk starts at 0");
    f.expect(session != stale, "two walks in a row get different sessions");
    LONG moved = 0;
    // The refused call must also leave the walk where it is, since the loop below expects to start
    // at the first link.
    f.expectHr(broker.GetNextLinkPosition(&moved, stale), E_INVALIDARG, "a session of an earlier walk");
    // Handles seen so far: insert reports false for one that an earlier link already gave.
    std::set<OLE_HANDLE> icons;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::string at = "position " + std::to_string(i) + " (" + std::string(expected[i].name).substr(0, 20) + ")";
        LONG type = 0;
        BSTR name, signature;
        OLE_HANDLE icon = 0;
        f.expectHr(broker.get_LinkType(&type), S_OK, at + " type");
        f.expectHr(broker.get_LinkName(&name), S_OK, at + " name");
        f.expectHr(broker.get_LinkSignature(&signature), S_OK, at + " signature");
        f.expectHr(broker.get_LinkIcon(&icon), S_OK, at + " icon");
        f.expect(type == expected[i].type, at + ": type " + std::to_string(type));
        f.expect(name == expected[i].name, at + ": name \"" + name.substr(0, 20) + "\"");
        // Asking twice for the same link must give the same handle, not a fresh one for each call.
        OLE_HANDLE again = 0;
        f.expectHr(broker.get_LinkIcon(&again), S_OK, at + " icon again");
        f.expect(icon != 0 && again == icon, at + ": icon handle " + std::to_string(icon) + ", then " + std::to_string(again));
        f.expect(icons.insert(icon).second, at + ": icon handle " + std::to_string(icon) + " is another link's too");
        f.expect(signature == kf::core::toUpper(expected[i].component.toString() + "{" + expected[i].name + "}"),
                 at + ": signature " + signature.substr(0, 60));
        const LONG before = position;
        // Stepping on from the last link still succeeds: with 11 links, the call at position 10
        // answers S_OK and moves to 11, one past the end. Only the calls after the loop fail.
        f.expectHr(broker.GetNextLinkPosition(&position, session), S_OK, at + " next");
        f.expect(position == before + 1, at + ": next position");
    }
    LONG type = 0;
    BSTR text;
    OLE_HANDLE icon = 0;
    f.expectHr(broker.get_LinkType(&type), E_FAIL, "type past the end");
    f.expectHr(broker.get_LinkName(&text), E_FAIL, "name past the end");
    f.expectHr(broker.get_LinkSignature(&text), E_FAIL, "signature past the end");
    f.expectHr(broker.get_LinkIcon(&icon), E_FAIL, "icon past the end");
    f.expectHr(broker.GetNextLinkPosition(&position, session), E_FAIL, "next from past the end");
    // The session is the current one, so it is the position that gets refused, with E_FAIL and not
    // the E_INVALIDARG of a stale session.
    LONG negative = -1;
    f.expectHr(broker.GetNextLinkPosition(&negative, session), E_FAIL, "next from a negative position");
    return f.take();
}

// Needs at least one document and a broker on which no document list was started yet, because the
// first invocation is expected to fail for lack of one.
std::vector<std::string> checkInvocation(ILinkBroker& broker, const std::string& transfersFile,
                                         const std::vector<std::string>& documents)
{
    Failures f;
    // The name is given in lower case while the record is expected to read "Transfer to Storage",
    // which shows that the link is found whatever the case and runs under its own name.
    const std::string transfer = shortSignature(CLSID_TransferLinks, "transfer to storage");
    const std::string container = "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0";
    f.expectHr(broker.InvokeLink(transfer, 1, "P"), E_INVALIDARG, "invoking before any document list");
    // A marker for the case table, not an answer that is expected literally: a case that carries
    // it accepts any failing HRESULT.
    constexpr HRESULT kAnyFailure = static_cast<HRESULT>(0x80004FFF);

    LONG dlist = 0, staleList = 0;
    // Starting a second list voids the first one's id, which the next call tries to use.
    f.expectHr(broker.StartDocumentList(&staleList), S_OK, "document list");
    f.expectHr(broker.StartDocumentList(&dlist), S_OK, "document list, right after");
    f.expectHr(broker.AddDocument2List(documents[0], staleList), E_INVALIDARG, "adding to an earlier list");
    f.expectHr(broker.InvokeLink(transfer, 1, "P"), E_INVALIDARG, "invoking with an empty list");
    for (const auto& document : documents) f.expectHr(broker.AddDocument2List(document, dlist), S_OK, "adding " + document);

    // The documents as a record shows them, in the order they were added: "/a" and "/b" become
    // "/a;/b".
    std::string joined;
    for (const auto& document : documents) joined += (joined.empty() ? "" : ";") + document;
    // A record has five fields parted by "|": link name, type, profile, settings container and
    // documents. With type 0 the profile passed in must not arrive, so E_NOINTERFACE stands in its
    // place. An unknown name for CLSID_MailLinks falls to "Mail two", the later of that
    // component's two links in the table.
    const struct {
        const char* why;
        std::string signature;
        LONG type;
        const char* profile;
        HRESULT answer;
        std::string recorded; // the line the link writes, empty when no transfer may run
    } cases[] = {
        {"name in another case, with a link profile", transfer, 1, "*Profile*", S_OK,
         "Transfer to Storage|1|*Profile*|" + container + "|" + joined},
        {"without a link profile", transfer, 0, "ignored", S_OK,
         "Transfer to Storage|0|E_NOINTERFACE|" + container + "|" + joined},
        {"no link of that name: the component's last link", shortSignature(CLSID_MailLinks, "nothing"), 1, "Q", S_OK,
         "Mail two|1|Q|" + container + "|" + joined},
        {"bare class id", CLSID_TransferLinks.toString(), 1, "P", E_FAIL, ""},
        {"no closing brace", CLSID_TransferLinks.toString() + "{Transfer to Storage", 1, "P", E_FAIL, ""},
        {"no braces", "Transfer to Storage", 1, "P", E_FAIL, ""},
        {"non-hex class id", "{7A1C0E10-5D2B-4C3A-9E41-0B6F2D8C1AZZ}{Transfer to Storage}", 1, "P", E_FAIL, ""},
        {"300-byte name", CLSID_TransferLinks.toString() + "{" + std::string(300, 'x') + "}", 1, "P", E_FAIL, ""},
        // The bus carries only UTF-8 and refuses such text with E_INVALIDARG before the broker sees it.
        {"invalid UTF-8", CLSID_TransferLinks.toString() + "{\xC3\x28}", 1, "P", kAnyFailure, ""},
        {"component not registered", "{7A1C0E10-5D2B-4C3A-9E41-0B6F2D8C1AFF}{x}", 1, "P", E_FAIL, ""},
        {"GetFirstLink refused", shortSignature(CLSID_RefusingLinks, "Never listed"), 1, "P", E_FAIL, ""},
        {"the transfer fails", shortSignature(CLSID_TransferLinks, "Failing transfer"), 1, "P", E_FAIL, ""},
    };
    // The cases run in order against one broker and one file, so each is judged only by the text
    // added since its own start.
    for (const auto& c : cases) {
        const std::string before = readAll(transfersFile);
        // Every case needs the list: the transfers' StartDocumentEnum voids the client's id, not the list.
        const HRESULT answer = broker.InvokeLink(c.signature, c.type, c.profile);
        if (c.answer == kAnyFailure)
            f.expect(FAILED(answer), std::string(c.why) + ": " + kf::core::nameForHResult(answer));
        else
            f.expectHr(answer, c.answer, c.why);
        const std::string after = readAll(transfersFile);
        // Taking the smaller size keeps substr in range if the file became shorter; the added text
        // is then empty.
        const std::string added = after.substr(std::min(before.size(), after.size()));
        // The whole addition is compared, so a transfer that runs twice fails the check just as
        // one that runs in spite of a refusal.
        f.expect(added == (c.recorded.empty() ? "" : c.recorded + "\n"), std::string(c.why) + ": recorded \"" + added + "\"");
    }
    // The same id was accepted for each document above, so this refusal shows the effect of the
    // invocations in between.
    f.expectHr(broker.AddDocument2List(documents[0], dlist), E_INVALIDARG,
               "adding with the list id after a link read the list");
    return f.take();
}

} // namespace kf::link::testing
