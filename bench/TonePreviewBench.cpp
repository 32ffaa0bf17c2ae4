// The advanced image page's preview while a slider is dragged, offscreen over the real store: 200 hue
// slider notifications, each computing the colour matrix and gamma, transforming the sample picture and
// painting it into the preview. Anchor, in the same run: a plain QWidget painting the same picture scaled
// into the same rectangle, 200 times.
#include "BenchSupport.h"

#include "config/AdvancedImgCtrl.h"
#include "config/ConfigureState.h"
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
#include <QPainter>
#include <QWidget>

namespace {

namespace fs = std::filesystem;
using namespace kf::config;

const std::string kScanner = "Bench Scanner";
const std::string kClass = "{6C1F0B52-3D5E-4A7B-9C8D-2E4F6A8B0C73}";
constexpr int kNotifications = 200;

class PlainPreview final : public QWidget {
public:
    explicit PlainPreview(QImage picture) : m_picture(std::move(picture)) {}
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.drawImage(QRect(2, 2, width() - 7, height() - 7), m_picture);
        ++paints;
    }

private:
    QImage m_picture;
};

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kf::testing::TempRoot root;
    kf::ui::Application application(argc, argv);
    return kf::bench::runBenchmark([&] {
        kf::bench::require(kf::testing::runProgram({KF_REGSVR, KF_REGISTRY_MODULE}) == 0, "registering the store");
        const fs::path scanners = kf::core::ensureFolder(kf::core::Folder::CommonAppData) / "VirtualScanners";
        fs::create_directories(scanners);
        kf::core::writeFileAtomically(scanners / "Bench.ini", "[Device]\nClassId=" + kClass + "\nName=" + kScanner + "\n");
        kf::bench::require(kf::testing::runProgram({KF_REGSVR, VIRTUAL_SCANNER_MODULE}) == 0, "registering the scanner");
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
        config->DataType = KFCNFGMODE_COLOR;
        config->ToneMap.Saturation = 60;
        config->ToneMap.Hue = 180;
        config->ToneMap.RedGamma = config->ToneMap.GreenGamma = config->ToneMap.BlueGamma = 130;
        ComPtr<IUnknown> identity;
        store->QueryInterface(IUnknown::iid, identity.putVoid());

        kf::ui::PropertyFrameParams params;
        params.objects = {identity};
        params.pages = {CLSID_AdvancedImgCtrl};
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
        const std::string png = sample.encodePng();
        QImage picture;
        picture.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG");
        PlainPreview plain(picture);
        const kf::ui::Rect area = preview.clientRect();
        plain.resize(area.width(), area.height());
        plain.show();
        QApplication::processEvents();

        int moves = 0;
        const auto ours = [&] {
            for (int i = 0; i < kNotifications; ++i) {
                kf::ui::testing::pressKey(hue, i % 2 == 0 ? kf::ui::VK_RIGHT : kf::ui::VK_LEFT);
                ++moves;
            }
        };
        const auto theirs = [&] {
            for (int i = 0; i < kNotifications; ++i) {
                plain.update();
                QApplication::processEvents();
            }
        };
        const kf::bench::Times times = kf::bench::bestTimes(3, ours, theirs);
        kf::bench::require(moves == 3 * kNotifications && page->isDirty(), "every key moved the slider");
        kf::bench::require(plain.paints >= 3 * kNotifications, "the plain widget painted every time");
        kf::bench::report("tone preview x200 hue notifications (matrix, gamma, paint)", times, "QWidget drawImage scaled", 3.0);
        frame.pressCancel();
    });
}
