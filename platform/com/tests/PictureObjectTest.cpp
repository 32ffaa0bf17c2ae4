// Pictures and their handles: what a handle names, for how long, and handles redeemed while other
// threads release their pictures.
#include "platform/com/PictureObject.h"
#include "platform/com/testing/LeakCheck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using kf::com::createPicture;
using kf::com::pictureFromHandle;

class PictureObject : public kf::com::testing::LeakCheckedTest {};

// A width x height picture of one colour.
PictureBits plain(LONG width, LONG height, std::uint32_t colour)
{
    return {width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width * height), colour)};
}

OLE_HANDLE handleOf(IPicture& picture)
{
    OLE_HANDLE handle = 0;
    EXPECT_EQ(picture.get_Handle(&handle), S_OK);
    return handle;
}

TEST_F(PictureObject, AHandleNamesThePicturesImageWhileThePictureLives)
{
    auto red = createPicture(plain(3, 2, 0xFFFF0000u));
    const auto blue = createPicture(plain(1, 1, 0xFF0000FFu), PICTYPE_BITMAP);
    const OLE_HANDLE handle = handleOf(*red);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(handleOf(*red), handle) << "a picture keeps its handle";
    EXPECT_NE(handleOf(*blue), handle) << "each picture has its own";
    EXPECT_EQ(red->get_Handle(nullptr), E_POINTER);

    // found is held past the release of red below, which lets the test tell the life of the image
    // from the life of the handle.
    const auto found = pictureFromHandle(handle);
    ASSERT_TRUE(found);
    PictureBits bits;
    ASSERT_EQ(found->GetBits(&bits), S_OK);
    EXPECT_EQ(bits.width, 3);
    EXPECT_EQ(bits.pixels, plain(3, 2, 0xFFFF0000u).pixels);
    std::int16_t type = PICTYPE_NONE;
    ASSERT_EQ(pictureFromHandle(handleOf(*blue))->get_Type(&type), S_OK);
    EXPECT_EQ(type, PICTYPE_BITMAP) << "the kind travels with the image";

    // The handle must stop resolving although found is still held, so a picture got through a
    // handle keeps the image but does not keep that handle valid.
    red.reset();
    EXPECT_FALSE(pictureFromHandle(handle)) << "the handle goes with its picture";
    ASSERT_EQ(found->GetBits(&bits), S_OK) << "a picture found earlier keeps the image";
    EXPECT_EQ(bits.pixels, plain(3, 2, 0xFFFF0000u).pixels);
    EXPECT_FALSE(pictureFromHandle(0));
    EXPECT_FALSE(pictureFromHandle(handleOf(*found) + 1000)) << "a handle no picture gave";
}

TEST_F(PictureObject, HandlesAreRedeemedWhileOtherThreadsReleaseTheirPictures)
{
    std::atomic<OLE_HANDLE> latest{0};
    std::atomic<bool> done{false};
    std::thread maker([&] {
        // picture is released at the end of each round, so latest names a live picture only
        // briefly and the reader can meet a handle before, during or after that release.
        for (int i = 0; i < 2000; ++i) {
            auto picture = createPicture(plain(4, 4, 0xFF00FF00u));
            latest = handleOf(*picture);
        }
        done = true;
    });
    int redeemed = 0, wrong = 0;
    while (!done) {
        // No picture is a normal answer here: at the start, when latest is still 0, and whenever
        // the maker released first. Once a picture is returned, its 16 pixels must be whole,
        // whatever the maker does meanwhile.
        if (const auto picture = pictureFromHandle(latest)) {
            PictureBits bits;
            if (FAILED(picture->GetBits(&bits)) || bits.pixels != plain(4, 4, 0xFF00FF00u).pixels) ++wrong;
            ++redeemed;
        }
    }
    // The maker's last picture is released before its thread ends, so only after the join must the
    // final handle name nothing.
    maker.join();
    EXPECT_EQ(wrong, 0) << "of " << redeemed << " pictures redeemed";
    EXPECT_FALSE(pictureFromHandle(latest)) << "every picture made has gone";
}

} // namespace
