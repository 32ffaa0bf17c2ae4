/*
 * Builds the surroundings a DeskLink transfer runs in and gives tests the means to feed and
 * inspect it. SetUp registers the modules, fixes the data folder and wraps one broker in a host.
 * documents then writes files and lists them with that same broker, from which a link made by
 * newLink can fetch them through the host. linkValue and filesIn read back what a transfer left in
 * the settings and folders.
 */
#include "links/desklink/tests/DeskLinkTestWorld.h"

#include "platform/com/Registrar.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"

#include <algorithm>
#include <cstdlib>

namespace fs = std::filesystem;

namespace kf::testing {

void DeskLinkWorld::SetUp()
{
    for (const char* module : {KF_REGISTRY_MODULE, KF_DESKLINK_MODULE}) {
        ASSERT_EQ(kf::com::runRegistrar({module}), 0);
    }
    // The desktop's data folder is the one the root's programs write their desktop entries to.
    ::setenv("XDG_DATA_HOME", (root.path() / "home/.local/share").c_str(), 1);
    documentsFolder = kf::core::folderPath(kf::core::Folder::Documents);
    work = root.path() / "work";
    fs::create_directories(work);
    broker = kf::link::CLinkBroker::make();
    host = DeskLinkHost::make(static_cast<ILinkManagement*>(broker.get()));
}

void DeskLinkWorld::TearDown()
{
    // The host holds a plain pointer to the broker's interface, so it goes first.
    host.reset();
    broker.reset();
    ::unsetenv("XDG_DATA_HOME");
}

ComPtr<kf::desklink::CRarevEzovLink> DeskLinkWorld::newLink()
{
    auto link = kf::desklink::CRarevEzovLink::make();
    kf::desklink::TransferOptions options;
    options.waits = {.loadingMs = 2000, .pauseMs = 1};
    options.clock = [] {
        kf::core::LocalTime time;
        time.year = 2026, time.month = 12, time.day = 2, time.hour = 10, time.minute = 30;
        return time;
    };
    link->setTransferOptions(options);
    return link;
}

std::vector<fs::path> DeskLinkWorld::documents(const std::vector<std::pair<std::string, std::string>>& files)
{
    std::vector<fs::path> paths;
    for (const auto& [name, bytes] : files) {
        writeTestFile(work / name, bytes);
        paths.push_back(work / name);
    }
    setDocumentList(paths);
    return paths;
}

void DeskLinkWorld::setDocumentList(const std::vector<fs::path>& files)
{
    ILinkBroker& client = *broker;
    LONG list = 0;
    // An ASSERT leaves only this function, which has to be void for it; documents still returns
    // its paths after a failure here.
    ASSERT_EQ(client.StartDocumentList(&list), S_OK);
    for (const auto& file : files) ASSERT_EQ(client.AddDocument2List(file.string(), list), S_OK);
}

std::string DeskLinkWorld::linkValue(const char* name)
{
    const auto key = linkKey();
    return key ? key->readString(name).value_or("<absent>") : "<no key>";
}

std::vector<std::string> DeskLinkWorld::filesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that is missing or cannot be opened ends the loop at once and gives an empty list,
    // not an exception.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace kf::testing
