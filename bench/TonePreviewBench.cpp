// The advanced image page's preview while a slider is dragged, offscreen over the real store: 200 hue
// slider notifications, each moving the slider, writing its angle, computing the colour matrix and gamma,
// transforming the sample picture and painting it into the preview. Anchor, in the same run, doing the
// same job in plain Qt: a QSlider moved by the same keys, whose valueChanged writes the angle into a
// QLabel and redoes the same picture through the same matrix and gamma (floating point per pixel, the
// gamma as a table of 256 values), which a QWidget paints scaled into the same rectangle, 200 times.
#include "BenchSupport.h"

#include "config/AdvancedImgCtrl.h"
#include "config/ConfigureState.h"
#include "config/ToneMatrix.h"
#include "interfaces/IKeyfoldConfig.h"
#include "platform/com/Activation.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Application.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/UiDriver.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

namespace fs = std::filesystem;
using namespace kf::config;

// Times the advanced image page's hue slider against a plain Qt counterpart, both driven by key
// presses in one process. main first registers the settings store and a virtual scanner, activates
// a configuration with fixed tone values and opens the page in a property frame. PlainTone is
// built after that, because it takes its sizes from the page's own controls and its picture from
// the same resource. The two key loops then go to bestTimes, and the counts of moves and paints
// are checked before the result is reported.
const std::string kScanner = "Bench Scanner";
const std::string kClass = "{6C1F0B52-3D5E-4A7B-9C8D-2E4F6A8B0C73}";
// Even, so the alternating right and left keys of one pass bring a slider back to where it
// started.
constexpr int kNotifications = 200;

// Has to equal the Saturation that main writes into the configuration, or the two sides would
// compute different matrices.
constexpr int kSaturation = 60;
constexpr int kGammaPosition = 6;  // the colour gammas of 130 on the page's slider

// The picture through a colour matrix applied to (r, g, b, a, 1) on 0..1, then out = in^gamma.
QImage tonedPlainly(const QImage& picture, const ColourMatrix& m, float gamma)
{
    // The power function runs 256 times per picture instead of three times per pixel. With a gamma
    // of 1 the table maps each value to itself.
    std::array<std::uint8_t, 256> curve{};
    for (int i = 0; i < 256; ++i)
        curve[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::lround(std::pow(static_cast<float>(i) / 255.0f, gamma) * 255.0f));
    // The cast to QRgb below needs 32-bit pixels with colour not premultiplied by alpha. QImage
    // shares its data until it is written, so scanLine detaches out and the caller's picture stays
    // as it was.
    QImage out = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const float in[4] = {static_cast<float>(qRed(line[x])) / 255.0f, static_cast<float>(qGreen(line[x])) / 255.0f,
                                 static_cast<float>(qBlue(line[x])) / 255.0f, static_cast<float>(qAlpha(line[x])) / 255.0f};
            int channel[3];
            for (int j = 0; j < 3; ++j) {
                // The pixel is a row vector: m[i][j] is the weight of input i in output j, and
                // m[4][j] is a plain offset, the share of the constant 1.
                const float v = m[0][j] * in[0] + m[1][j] * in[1] + m[2][j] * in[2] + m[3][j] * in[3] + m[4][j];
                // The clamp keeps the index within 0..255, since a matrix can push v outside 0..1.
                // Adding 0.5 rounds: v = 0.5 gives 127.5 + 0.5 = 128, and v = 1 gives 255.5, cut
                // to 255.
                channel[j] = curve[static_cast<std::size_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f)];
            }
            // Alpha feeds the colour sums but is itself written back unchanged.
            line[x] = qRgba(channel[0], channel[1], channel[2], qAlpha(line[x]));
        }
    }
    return out;
}

// Shows the picture PlainTone last put into it, scaling it again at each paint. The paint counter
// lets main prove that updates were not merged or dropped.
class PlainPreview final : public QWidget {
public:
    explicit PlainPreview(QWidget* parent) : QWidget(parent) {}
    QImage picture;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.drawImage(QRect(2, 2, width() - 7, height() - 7), picture);
        ++paints;
    }
};

// The hue slider, its angle and the preview, as plain widgets.
class PlainTone final : public QWidget {
public:
    // Lays the three children out in a row: the slider, the label 4 pixels after it and 40 wide,
    // and the preview 48 pixels after the slider's end. Qt's parent link makes this widget their
    // owner. The sample must be stored before showHue runs, as it is toned from there.
    PlainTone(QImage sample, const kf::ui::Rect& sliderArea, const kf::ui::Rect& previewArea)
        : slider(new QSlider(Qt::Horizontal, this)), angle(new QLabel(this)), preview(new PlainPreview(this)), m_sample(std::move(sample))
    {
        slider->setRange(0, 360);
        slider->setValue(180);
        slider->setGeometry(0, 0, sliderArea.width(), sliderArea.height());
        angle->setGeometry(sliderArea.width() + 4, 0, 40, sliderArea.height());
        preview->setGeometry(sliderArea.width() + 48, 0, previewArea.width(), previewArea.height());
        resize(sliderArea.width() + 48 + previewArea.width(), std::max(sliderArea.height(), previewArea.height()));
        // Connected after setValue, so setting the start value does not call showHue; the direct
        // call below tones the first picture.
        QObject::connect(slider, &QSlider::valueChanged, this, [this](int value) { showHue(value); });
        showHue(slider->value());
    }
    QSlider* slider;
    QLabel* angle;
    PlainPreview* preview;

private:
    // Always starts from the untouched sample, so changes do not pile up over many moves. The
    // angle is shown relative to the middle: slider value 180 reads 0 and 181 reads 1. update()
    // merely schedules the paint, which follows when events are processed.
    void showHue(int hue)
    {
        angle->setText(QStringLiteral("%1 \u00B0").arg(hue - 180));
        preview->picture = tonedPlainly(m_sample, ColourPreviewMatrix(hue, kSaturation), PreviewGamma(kGammaPosition));
        preview->update();
    }
    QImage m_sample;
};

} // namespace

int main(int argc, char** argv)
{
    // Must come before the application object, because Qt chooses its platform plugin when that is
    // constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kf::testing::TempRoot root;
    kf::ui::Application application(argc, argv);
    return kf::bench::runBenchmark([&] {
        kf::bench::require(kf::testing::runProgram({KF_REGSVR, KF_REGISTRY_MODULE}) == 0, "registering the store");
        const fs::path scanners = kf::core::ensureFolder(kf::core::Folder::CommonAppData) / "VirtualScanners";
        fs::create_directories(scanners);
        kf::core::writeFileAtomically(scanners / "Bench.ini", "[Device]\nClassId=" + kClass + "\nName=" + kScanner + "\n");
        kf::bench::require(kf::testing::runProgram({KF_REGSVR, VIRTUAL_SCANNER_MODULE}) == 0, "registering the scanner");
        // The profile is created before the store loads this scanner's configurations;
        // SetActiveConfig(0) further down then selects by index.
        kf::registry::Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\" + kScanner + "\\ScanProfiles\\Office")
            .writeString("Name", "Office");
        ComPtr<IKeyfoldConfig> store;
        kf::bench::require(SUCCEEDED(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IKeyfoldConfig::iid, store.putVoid())),
                           "the settings store");
        store->SetActiveHardware(GUID::parse(kClass).value(), kScanner.c_str());
        LONG count = 0;
        store->LoadConfigInfo(kScanner, KFCNFGFLAG_ALL, &count);
        store->SetActiveConfig(0);
        _KFCONFIG* config = nullptr;
        kf::bench::require(store->GetActiveConfig(&config) == S_OK && config, "the configuration");
        // The same starting point as the plain side: saturation 60, hue in the middle at 180, and
        // the gamma of 130 that kGammaPosition stands for. Set before the page is created.
        config->DataType = KFCNFGMODE_COLOR;
        config->ToneMap.Saturation = 60;
        config->ToneMap.Hue = 180;
        config->ToneMap.RedGamma = config->ToneMap.GreenGamma = config->ToneMap.BlueGamma = 130;
        ComPtr<IUnknown> identity;
        store->QueryInterface(IUnknown::iid, identity.putVoid());

        kf::ui::PropertyFrameParams params;
        params.objects = {identity};
        params.pages = {CLSID_AdvancedImgCtrl};
        // Filled by the factory below while frame.create() runs, so it is null until then. It is a
        // borrowed pointer: the reference handed over in made is what keeps the page alive.
        CAdvancedImgCtrl* page = nullptr;
        kf::ui::PropertyFrame frame(params, [&](const CLSID&, ComPtr<kf::ui::IPropertyPage>& made) {
            auto p = CAdvancedImgCtrl::make();
            page = p.get();
            made = p;
            return S_OK;
        });
        kf::bench::require(frame.create() == S_OK && page, "the advanced image page's frame");
        frame.window().show(kf::ui::SW_SHOW);
        kf::ui::testing::processEvents();
        const kf::ui::Window hue = page->item(IDC_HUE);
        const kf::ui::Window preview = page->item(IDC_TONE_PREVIEW);

        const kf::ui::Image sample = kf::ui::Image::resource("Configure", 278);
        kf::bench::require(sample.width() == 144, "the sample picture");
        // The picture passes to Qt as PNG, which is lossless, so both sides tone the same pixels.
        const std::string png = sample.encodePng();
        QImage picture;
        picture.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG");
        PlainTone plain(picture, hue.clientRect(), preview.clientRect());
        plain.show();
        plain.slider->setFocus();
        QApplication::processEvents();

        int moves = 0;
        const auto ours = [&] {
            for (int i = 0; i < kNotifications; ++i) {
                // Right on even and left on odd steps, so the value changes at each key and never
                // runs into an end of the range, where a key would do nothing.
                kf::ui::testing::pressKey(hue, i % 2 == 0 ? kf::ui::VK_RIGHT : kf::ui::VK_LEFT);
                ++moves;
            }
        };
        const kf::ui::Window plainSlider = kf::ui::testing::windowOf(plain.slider);
        const auto theirs = [&] {
            for (int i = 0; i < kNotifications; ++i)
                kf::ui::testing::pressKey(plainSlider, i % 2 == 0 ? kf::ui::VK_RIGHT : kf::ui::VK_LEFT);
        };
        const kf::bench::Times times = kf::bench::bestTimes(3, ours, theirs);
        // Three passes of 200 keys make 600 moves, which holds as long as bestTimes calls each
        // loop exactly three times.
        kf::bench::require(moves == 3 * kNotifications && page->isDirty(), "every key moved the slider");
        // At least 600 rather than exactly, because showing the widget can paint it too. Merged
        // updates would bring the count below that.
        kf::bench::require(plain.preview->paints >= 3 * kNotifications, "the plain preview painted every time");
        kf::bench::report("tone preview x200 hue notifications (matrix, gamma, paint)", times, "QSlider+QLabel+QWidget toned", 3.0);
        frame.pressCancel();
    });
}
