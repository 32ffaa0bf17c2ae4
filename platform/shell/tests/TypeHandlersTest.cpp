// The programs for a file type, from fixture desktop entries and the real xdg-mime.
#include "platform/core/testing/TempRoot.h"
#include "platform/shell/TypeHandlers.h"
#include "platform/shell/tests/XdgFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Gives each test its own user, system and configuration folders and one executable program that
// its entries can name. A test writes entries, may set a default, and compares the handlers by
// file id.
class TypeHandlers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The program has to exist and be executable, because entries whose program is missing are
        // left out of the list.
        m_program = m_root.path() / "bin" / "reader";
        kf::testing::writeTestFile(m_program, "#!/bin/sh\n");
        ::chmod(m_program.c_str(), 0755);
    }
    void setDefault(const std::string& id) const { m_xdg.setDefault("application/pdf", id); }
    static void writeEntry(const fs::path& folder, const std::string& id, const std::string& body)
    {
        kf::testing::writeTestFile(folder / "applications" / id,
                                   "[Desktop Entry]\nType=Application\nName=" + id.substr(0, id.find('.')) + "\n" + body);
    }
    static std::vector<std::string> ids(const std::vector<kf::shell::TypeHandler>& handlers)
    {
        std::vector<std::string> listed;
        for (const auto& handler : handlers) listed.push_back(handler.entry.file.filename().string() + (handler.isDefault ? "*" : ""));
        return listed;
    }

    kf::testing::TempRoot m_root;
    // Declared after m_root, as it is built from the root's path; members are destroyed in
    // reverse, so the environment is unset while the root still exists.
    const kf::shell::testing::XdgFolders m_xdg{m_root.path()};
    // These are references into m_xdg and have to stay declared after it.
    const fs::path& m_user = m_xdg.user;
    const fs::path& m_system = m_xdg.system;
    const fs::path& m_config = m_xdg.config;
    fs::path m_program;
};

struct DefaultCase {
    const char* why;
    const char* defaultId;  // empty: no default set
    std::vector<std::string> expected;  // file ids in order, "*" marks the default
};

TEST_F(TypeHandlers, ListsTheDefaultFirstThenTheOtherInstalledReaders)
{
    const std::string exec = "Exec=" + m_program.string() + " %U\n";
    const std::string pdf = "MimeType=image/png;application/pdf;\n";
    writeEntry(m_system, "evince.desktop", exec + pdf);
    writeEntry(m_system, "okular.desktop", exec + pdf);
    writeEntry(m_user, "zathura.desktop", exec + pdf);
    writeEntry(m_system, "hidden.desktop", exec + pdf + "Hidden=true\n");
    // Here the program in Exec is missing; in the next entry Exec is fine and only TryExec fails.
    // Either one is enough to leave an entry out.
    writeEntry(m_system, "gone.desktop", "Exec=" + (m_root.path() / "bin/missing").string() + " %f\n" + pdf);
    writeEntry(m_system, "notry.desktop", exec + pdf + "TryExec=" + (m_root.path() / "bin/missing").string() + "\n");
    writeEntry(m_system, "images.desktop", exec + "MimeType=image/png;\n");
    // Lists no type at all, so it can appear only as the chosen default.
    writeEntry(m_system, "viewer.desktop", exec);
    writeEntry(m_system, "shadowed.desktop", exec + pdf);
    // The hidden copy does not list the type, yet it still removes the system's entry with the
    // same id.
    writeEntry(m_user, "shadowed.desktop", exec + "Hidden=true\n");

    // A default with a missing program or without an entry passes the mark on to zathura.desktop.
    // A hidden default does not: the list then has no marked handler, so a caller cannot count on
    // the first one being the default.
    const DefaultCase cases[] = {
        // Without a usable default in the lists, xdg-mime itself names the first entry that lists the type.
        {"no default: the user's entries, then the system's by id", "", {"zathura.desktop*", "evince.desktop", "okular.desktop"}},
        {"the default comes first and is listed once", "okular.desktop", {"okular.desktop*", "zathura.desktop", "evince.desktop"}},
        {"a default whose entry does not list the type still counts", "viewer.desktop",
         {"viewer.desktop*", "zathura.desktop", "evince.desktop", "okular.desktop"}},
        {"a default whose program is missing is passed over", "gone.desktop", {"zathura.desktop*", "evince.desktop", "okular.desktop"}},
        {"a hidden default is left out", "hidden.desktop", {"zathura.desktop", "evince.desktop", "okular.desktop"}},
        {"a default that names no entry", "nowhere.desktop", {"zathura.desktop*", "evince.desktop", "okular.desktop"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::error_code ignored;
        // A row without a default writes no list, so the one from the row before has to be
        // removed. Before the first row there is none, which is no error.
        fs::remove(m_config / "mimeapps.list", ignored);
        if (*c.defaultId) setDefault(c.defaultId);
        const auto handlers = kf::shell::typeHandlers("application/pdf");
        EXPECT_EQ(ids(handlers), c.expected);
        // The program is the path taken from Exec, without the %U code.
        for (const auto& handler : handlers) EXPECT_EQ(handler.program, m_program);
    }
}

} // namespace
