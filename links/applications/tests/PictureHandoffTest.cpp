// The image application link's hand-over: which documents are converted first, with which flags, and the
// starts for a program or a desktop entry.
#include "links/applications/PictureHandoff.h"

#include "interfaces/IKFConversion.h"
#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace kf::applications;
using Starts = std::vector<std::vector<std::string>>;

namespace {

// Checks the decisions made before pictures are handed over, without starting a program or
// converting a file. The first tests cover whether a document is converted, judged by its name and
// the options, and which conversion flags the options give. The others compare the argument
// vectors built for a plain program path and for a desktop entry, where the entry's own Exec line
// takes over.
TEST(PictureHandoff, OnlyBitmapFileNamesAreConvertedAndOnlyWithAnOptionOn)
{
    const BitmapOptions jpeg{.convertToJpeg = true};
    struct Case {
        fs::path document;
        BitmapOptions options;
        bool converts;
    };
    // What counts is the extension of the last path component, in either case. "x.bmp/page.tif"
    // and "page.bmp.tif" end in .tif, and ".bmp" alone is a file name without an extension, so
    // these three stay as they are.
    const Case cases[] = {
        {"/scans/page.bmp", jpeg, true},
        {"/scans/PAGE.BMP", BitmapOptions{.useScreenDpi = true}, true},
        {"/scans/x.bmp/page.tif", jpeg, false},
        {"/scans/page.bmp.tif", jpeg, false},
        {"/scans/.bmp", jpeg, false},
        {"/scans/page.bmp", BitmapOptions{}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document.string());
        EXPECT_EQ(convertsBeforeHandoff(c.document, c.options), c.converts);
    }
}

TEST(PictureHandoff, EachOptionPassesItsOwnFlag)
{
    EXPECT_EQ(conversionFlags({.convertToJpeg = true}), KFCONVERT_JPEG);
    EXPECT_EQ(conversionFlags({.useScreenDpi = true}), KFCONVERT_SCREENDPI);
    EXPECT_EQ(conversionFlags({.convertToJpeg = true, .useScreenDpi = true}), KFCONVERT_JPEG | KFCONVERT_SCREENDPI);
    EXPECT_EQ(conversionFlags({}), 0u);
}

TEST(PictureHandoff, AProgramGetsTheFilesInOneStartOrOneStartEach)
{
    const std::vector<fs::path> files{"/scans/a b.jpg", "/scans/c.jpg"};
    EXPECT_EQ(pictureHandoffCommands("/opt/paint/run", true, files), (Starts{{"/opt/paint/run", "/scans/a b.jpg", "/scans/c.jpg"}}));
    EXPECT_EQ(pictureHandoffCommands("/opt/paint/run", false, files),
              (Starts{{"/opt/paint/run", "/scans/a b.jpg"}, {"/opt/paint/run", "/scans/c.jpg"}}));
    // Without files the two modes differ: one start for all files still starts the program bare,
    // one start per file gives no start.
    EXPECT_EQ(pictureHandoffCommands("/opt/paint/run", true, {}), (Starts{{"/opt/paint/run"}}));
    EXPECT_EQ(pictureHandoffCommands("/opt/paint/run", false, {}), Starts{});
}

TEST(PictureHandoff, ADesktopRecordStartsThroughItsEntry)
{
    kf::testing::TempRoot root;
    const fs::path entry = root.path() / "paint.desktop";
    const std::vector<fs::path> files{"/scans/a.jpg", "/scans/b.jpg"};
    kf::testing::writeTestFile(entry, "[Desktop Entry]\nType=Application\nName=Paint\nExec=paint --new %f\n");
    // %f takes a single file, so two files give two starts even though true is passed for stacks.
    EXPECT_EQ(pictureHandoffCommands(entry, true, files), (Starts{{"paint", "--new", "/scans/a.jpg"}, {"paint", "--new", "/scans/b.jpg"}}))
        << "the entry's codes decide, not the record's stacks";
    kf::testing::writeTestFile(entry, "[Desktop Entry]\nType=Application\nName=Paint\nExec=paint %F\nHidden=true\n");
    // A hidden or missing entry gives a result that tests false, which is not the same as an empty
    // list of starts.
    EXPECT_FALSE(pictureHandoffCommands(entry, true, files));
    EXPECT_FALSE(pictureHandoffCommands(root.path() / "missing.desktop", true, files));
}

} // namespace
