// kf-action-files SHARE PROGRAM: writes the folder command's action files below the folder SHARE, each
// naming PROGRAM (the installed FolderVerbAction), with the menu texts of FolderVerb's string table. The
// build runs it from the stage, where it finds the string tables, and the package ships what it writes:
// the files are the package's own, at fixed paths, and no installation step writes below /usr.
// Exit status: 0 written, 1 a file could not be written, 2 usage.
#include "shared/ResourceStrings.h"
#include "shellext/ActionFiles.h"

#include <cstdio>
#include <exception>
#include <filesystem>

int main(int argc, char** argv)
{
    if (argc != 3 || !std::filesystem::path(argv[2]).is_absolute()) {
        std::fputs("usage: kf-action-files SHARE-FOLDER ABSOLUTE-PROGRAM-PATH\n", stderr);
        return 2;
    }
    try {
        kf::shared::SetResourceModule("FolderVerb");
        const kf::shellext::ActionTexts texts{kf::shared::LoadResourceString(1001), kf::shared::LoadResourceString(1004),
                                              kf::shared::LoadResourceString(1005), kf::shared::LoadResourceString(1006)};
        kf::shellext::writeActionFiles(argv[1], argv[2], texts);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kf-action-files: %s\n", error.what());
        return 1;
    }
}
