// The tone preview's arithmetic on the sample picture, and the advanced image page offscreen over the
// real store and a virtual scanner.
#include "config/tests/PageHarness.h"

#include "config/ToneMatrix.h"
#include "platform/com/Registrar.h"
#include "platform/ui/testing/UiDriver.h"

#include <cmath>
#include <cstdlib>

namespace kf::config {
namespace {

using namespace kf::ui;
using namespace kf::ui::testing;

// Registered during static initialisation, so it is in place before the tests run; GoogleTest owns
// and deletes the object.
const auto* const kStore = ::testing::AddGlobalTestEnvironment(new testing::RegisteredStore);
constexpr GUID kFailingDevice = makeGuid("F0000000-0000-0000-0000-0000000000FA"); // every call fails

Image samplePicture()
{
    Image picture = Image::resource("Configure", 278);
    // The sizes are pinned because the slider test reads the pixel at (72, 92) as the middle of
    // the picture.
    EXPECT_EQ(picture.width(), 144);
    EXPECT_EQ(picture.height(), 184);
    return picture;
}

// A COLORREF is 0x00BBGGRR, so shift 0 is red, 8 green and 16 blue.
int channel(COLORREF c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }
// The same weights as in the hue rotation, on a scale of 0 to 255; with others the rotation would
// not seem to keep luminance.
double luminance(COLORREF c) { return 0.3086 * channel(c, 0) + 0.6094 * channel(c, 8) + 0.0820 * channel(c, 16); }

TEST(TonePreview, NeutralSettingsLeaveThePictureAndRotationsKeepItsLuminance)
{
    const Image picture = samplePicture();
    const float gamma = PreviewGamma(13); // the slider at 1.65
    EXPECT_FLOAT_EQ(gamma, 1.0f);
    // Position 180 is a turn of 0 degrees and 50 a saturation of 1. The matrix still passes
    // through both hue frames, so an exact match also shows that they cancel out to within
    // rounding.
    const Image neutral = applyToneMatrix(picture, ColourPreviewMatrix(180, 50), gamma);
    const Image rotated = applyToneMatrix(picture, ColourPreviewMatrix(300, 50), 1.0f);
    const Image grey = applyToneMatrix(picture, GreyscaleMatrix(), PreviewGamma(0));
    int changedByRotation = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const COLORREF in = picture.pixel(x, y);
            ASSERT_EQ(neutral.pixel(x, y), in) << x << "," << y;
            const COLORREF turned = rotated.pixel(x, y);
            changedByRotation += turned != in;
            // Clamping can only lose light from a channel that went out of range.
            if (std::max({channel(turned, 0), channel(turned, 8), channel(turned, 16)}) < 255 &&
                std::min({channel(turned, 0), channel(turned, 8), channel(turned, 16)}) > 0) {
                // Rounding moves each channel by up to 0.5, and the weights sum to 1, so rounding
                // alone can shift the luminance by up to 0.5; the bound of 1.0 leaves room for
                // that.
                ASSERT_LE(std::abs(luminance(turned) - luminance(in)), 1.0) << x << "," << y;
            }
            const COLORREF g = grey.pixel(x, y);
            ASSERT_TRUE(channel(g, 0) == channel(g, 8) && channel(g, 8) == channel(g, 16)) << x << "," << y;
        }
    // Half is enough as a bound, because greys lie on the rotation's axis and hardly change.
    EXPECT_GT(changedByRotation, picture.width() * picture.height() / 2) << "a rotation by 120 degrees changes colours";
}

TEST(TonePreview, GammaAboveOneDarkensAndBelowOneLightens)
{
    Image grey(1, 1);
    grey.fill(0x808080);
    // 0x80 is about 0.502: gamma 2 gives 64. Position 32 is gamma 1.65 / 2.6, about 0.635, and
    // gives 165.
    EXPECT_LT(channel(applyToneMatrix(grey, IdentityMatrix(), 2.0f).pixel(0, 0), 0), 0x80);
    EXPECT_GT(channel(applyToneMatrix(grey, IdentityMatrix(), PreviewGamma(32)).pixel(0, 0), 0), 0x80);
}

class AdvancedImagePage : public testing::PageHarness {
protected:
    // Fills the active configuration's record before the page opens on it, and keeps its address
    // in record. Tests compare through that pointer what the page writes, during the run and after
    // OK or Cancel. The flags are added to those the record already has.
    CAdvancedImgCtrl& openPage(LONG mode, const _KFCFGMAP& tone, DWORD flags = 0, const GUID& device = testing::kDevice)
    {
        // The mean of these three gammas is 160, the grey default that the defaults test expects
        // from this scanner.
        registerScanner("Gamma=140,170,170\n");
        _KFCONFIG& config = activeConfig(device);
        config.DataType = mode;
        config.ToneMap = tone;
        config.flags |= flags;
        record = &config;
        open({CLSID_AdvancedImgCtrl});
        return page<CAdvancedImgCtrl>(CLSID_AdvancedImgCtrl);
    }
    static _KFCFGMAP tone(LONG saturation, LONG hue, LONG red, LONG green, LONG blue, LONG grey)
    {
        _KFCFGMAP t{};
        t.Saturation = saturation;
        t.Hue = hue;
        t.RedGamma = red;
        t.GreenGamma = green;
        t.BlueGamma = blue;
        t.GreyGamma = grey;
        return t;
    }
    _KFCONFIG* record = nullptr;
};

TEST_F(AdvancedImagePage, TheModeDecidesWhatIsOfferedAndWhatApplyStores)
{
    // stored is the record before the page opens, applied the record after OK; the fields between
    // them are what the page must show.
    struct Row {
        const char* reason;
        LONG mode;
        _KFCFGMAP stored;
        int gammaPosition;
        const char* gammaText;
        const char* hueText;
        bool saturationEnabled, gammaEnabled;
        _KFCFGMAP applied;
    };
    // Gamma positions count steps of 5 from 100, so 165 is position 13 and 120 is position 4. The
    // hue text is the position minus 180, so 200 reads as 20. The grey row changes no colour gamma
    // and the colour row keeps the grey gamma of 100, while black and white keeps even a hue of 0.
    const Row rows[] = {
        {"grey 1.65", KFCNFGMODE_GREY, tone(50, 180, 100, 100, 100, 165), 13, "1.65", "0 \xC2\xB0", false, true,
         tone(50, 180, 100, 100, 100, 165)},
        {"colour gammas 150, 160, 170 store 160 untouched", KFCNFGMODE_COLOR, tone(60, 200, 150, 160, 170, 100), 12, "1.60",
         "20 \xC2\xB0", true, true, tone(60, 200, 160, 160, 160, 100)},
        {"hue 0 reads and stores as 1", KFCNFGMODE_AUTOSCAN, tone(50, 0, 100, 100, 100, 100), 0, "1.00", "-180 \xC2\xB0", true, true,
         tone(50, 1, 100, 100, 100, 100)},
        {"black and white stores no tone", KFCNFGMODE_BITONAL, tone(0, 0, 0, 0, 0, 120), 4, "1.20", "-180 \xC2\xB0", false, false,
         tone(0, 0, 0, 0, 0, 120)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        // The rows share one fixture, so each has to start from a fresh state; the frame is
        // dropped at the end of the pass for the same reason.
        configureState().resetForTests();
        CAdvancedImgCtrl& p = openPage(row.mode, row.stored, KFCNFGFLAG_RETRY);
        EXPECT_EQ(p.trackBar(IDC_GAMMA).getPos(), row.gammaPosition);
        EXPECT_EQ(p.item(IDC_GAMMA_TEXT).text(), row.gammaText);
        EXPECT_EQ(p.item(IDC_HUE_TEXT).text(), row.hueText);
        EXPECT_EQ(p.item(IDC_SATURATION).isEnabled(), row.saturationEnabled);
        EXPECT_EQ(p.item(IDC_GAMMA).isEnabled(), row.gammaEnabled);
        frame->pressOk();
        processEvents();
        const _KFCFGMAP& t = record->ToneMap;
        // Compared as arrays, the six values take one expectation, and a field the page should
        // have left alone counts as much as one it changed.
        EXPECT_EQ((std::array{t.Saturation, t.Hue, t.RedGamma, t.GreenGamma, t.BlueGamma, t.GreyGamma}),
                  (std::array{row.applied.Saturation, row.applied.Hue, row.applied.RedGamma, row.applied.GreenGamma, row.applied.BlueGamma,
                              row.applied.GreyGamma}));
        EXPECT_TRUE(record->flags & KFCNFGFLAG_SAVE);
        frame.reset();
    }
}

TEST_F(AdvancedImagePage, SliderMovesShowTheirValuesAndThePreviewFollows)
{
    CAdvancedImgCtrl& p = openPage(KFCNFGMODE_COLOR, tone(50, 1, 100, 100, 100, 100));
    // Taken before any key is pressed, as the reference for the centre pixel compared after the
    // gamma step.
    const Image before = p.previewPicture();
    ASSERT_EQ(before.width(), 144);
    pressKey(p.item(IDC_HUE), VK_RIGHT);
    EXPECT_EQ(p.trackBar(IDC_HUE).getPos(), 2);
    pressKey(p.item(IDC_HUE), VK_LEFT);
    EXPECT_EQ(p.item(IDC_HUE_TEXT).text(), "-179 \xC2\xB0") << "position 1 after a move";
    pressKey(p.item(IDC_GAMMA), VK_RIGHT);
    EXPECT_EQ(p.item(IDC_GAMMA_TEXT).text(), "1.05");
    EXPECT_TRUE(p.isDirty());
    EXPECT_NE(p.previewPicture().pixel(72, 92), before.pixel(72, 92)) << "the preview shows the new gamma";
    EXPECT_TRUE(layoutProblems(frame->window()).empty());
    saveScreenshot(frame->window(), "advanced-image");
    frame->pressOk();
    processEvents();
    EXPECT_EQ(record->ToneMap.Hue, 1);
    // One step to the right from position 0 is 100 + 5, the same value that the text showed as
    // 1.05.
    EXPECT_EQ(record->ToneMap.RedGamma, 105);
}

TEST_F(AdvancedImagePage, DefaultsComeFromTheScannerAndCancelUndoesThem)
{
    struct Row {
        const char* reason;
        GUID device;
        LONG grey;
    };
    // Without a usable answer from a scanner the grey gamma falls back to 150, whether the device
    // is absent or its calls fail.
    const Row rows[] = {
        {"the scanner's gammas 140, 170, 170", testing::kDevice, 160},
        {"no scanner", makeGuid("6C1F0B52-3D5E-4A7B-9C8D-2E4F6A8B0C5F"), 150},
        {"a scanner whose every call fails", kFailingDevice, 150},
    };
    // The failing device has to be registered before the third row opens a page on it.
    ASSERT_EQ(kf::com::runRegistrar({KF_FAILING_DEVICE}), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        // The starting values 70, 90 and 120 differ from the expected defaults in each row, so
        // both the reset and its undoing show up.
        CAdvancedImgCtrl& p = openPage(KFCNFGMODE_GREY, tone(70, 90, 120, 120, 120, 120), 0, row.device);
        click(p.item(IDC_TONE_DEFAULTS));
        // The button writes to the record at once, without waiting for OK; this is why Cancel has
        // something to restore.
        EXPECT_EQ(record->ToneMap.GreyGamma, row.grey);
        EXPECT_EQ(record->ToneMap.Hue, 180);
        EXPECT_EQ(record->ToneMap.Saturation, 50);
        EXPECT_TRUE(p.isDirty());
        frame->pressCancel();
        processEvents();
        frame.reset();
        EXPECT_EQ(record->ToneMap.GreyGamma, 120) << "Cancel restored the record";
        EXPECT_EQ(record->ToneMap.Hue, 90);
        EXPECT_EQ(record->ToneMap.Saturation, 70);
    }
}

TEST_F(AdvancedImagePage, ALockedConfigurationStaysCleanYetApplyStores)
{
    CAdvancedImgCtrl& p = openPage(KFCNFGMODE_GREY, tone(50, 180, 100, 100, 100, 100), KFCNFGFLAG_PRELOCK | KFCNFGFLAG_LOCK);
    // One step takes the gamma from 100 to 105. The lock keeps the page from reporting a change,
    // yet OK must still write that value and set the save flag.
    pressKey(p.item(IDC_GAMMA), VK_RIGHT);
    EXPECT_FALSE(p.isDirty());
    frame->pressOk();
    processEvents();
    EXPECT_EQ(record->ToneMap.GreyGamma, 105);
    EXPECT_TRUE(record->flags & KFCNFGFLAG_SAVE);
}

TEST_F(AdvancedImagePage, WithoutARecordNothingIsOfferedOrTouched)
{
    // openPage is not used here, so no configuration record is made and record stays null.
    registerScanner("");
    open({CLSID_AdvancedImgCtrl});
    auto& p = page<CAdvancedImgCtrl>(CLSID_AdvancedImgCtrl);
    for (int id : {IDC_SATURATION, IDC_HUE, IDC_GAMMA, IDC_TONE_DEFAULTS}) EXPECT_FALSE(p.item(id).isEnabled()) << id;
    EXPECT_EQ(p.previewPicture().width(), 0);
    frame->pressOk();
    processEvents();
    EXPECT_EQ(frame->result(), IDOK);
}

} // namespace
} // namespace kf::config
