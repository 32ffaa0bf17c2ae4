// The progress dialog's preview of an A4 page at 300 dpi, in colour and bitonal, fed in 64 KiB blocks from
// a producer thread and drawn by the dialog's worker, offscreen. Anchor, in the same run: the page as a
// QImage scaled to the same pane size with Qt::SmoothTransformation and shown in a QLabel. The panes are
// first checked against the image layer's area average.
#include "TrayBench.h"

#include "platform/image/Resample.h"
#include "tray/ExeModule.h"
#include "tray/KeyfoldProgress.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

namespace {

using namespace kf::tray;
constexpr LONG kWidth = 2480;  // A4 at 300 dpi
constexpr LONG kHeight = 3508;
constexpr std::size_t kBlock = 64 * 1024;
const kf::ui::Rect kArea{0, 0, 1920, 1080};

struct Page {
    LONG type;
    LONG widthBytes;
    std::vector<std::uint8_t> bytes;
};

Page makePage(LONG type)
{
    Page page{type, LineBytes(kWidth, type), {}};
    page.bytes.resize(static_cast<std::size_t>(page.widthBytes) * kHeight);
    std::mt19937 random(11);
    // Blocks of text-like noise on white, so both sides average real content.
    for (std::size_t i = 0; i < page.bytes.size(); ++i)
        page.bytes[i] = (i / 4096) % 3 == 0 ? static_cast<std::uint8_t>(random()) : 0xFF;
    return page;
}

_KFSCANINFO infoOf(const Page& page)
{
    _KFSCANINFO info{};
    info.WidthPixels = kWidth;
    info.WidthBytes = page.widthBytes;
    info.DataType = page.type;
    info.Xresolution = 300;
    info.Window = {0, 0, kWidth, kHeight};
    return info;
}

QImage qimageOf(const Page& page)
{
    if (page.type == KFSCANMODE_BITONAL) {
        QImage image(page.bytes.data(), kWidth, kHeight, page.widthBytes, QImage::Format_Mono);
        image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        return image.convertToFormat(QImage::Format_Grayscale8);
    }
    return QImage(page.bytes.data(), kWidth, kHeight, page.widthBytes, QImage::Format_RGB888);
}

} // namespace

int main(int argc, char** argv)
{
    return kf::bench::runTrayBenchmark(argc, argv, [&] {
        CExeModule module;
        for (const LONG type : {KFSCANMODE_COLOR, KFSCANMODE_BITONAL}) {
            const Page page = makePage(type);
            const _KFSCANINFO info = infoOf(page);
            CKeyfoldProgress* dialog = nullptr;
            PreviewLayout layout;
            QLabel label;
            label.show();

            const auto ours = [&] {
                if (dialog) dialog->destroyWindow();
                dialog = new CKeyfoldProgress(ProgressEnvironment{[] { return std::optional<kf::ui::Rect>(kArea); }});
                kf::bench::require(dialog->Create(kf::ui::Window(), info) > 0, "the progress dialog");
                layout = dialog->layout();
                std::thread producer([&] {
                    for (std::size_t at = 0; at < page.bytes.size(); at += kBlock) {
                        const std::size_t n = std::min(kBlock, page.bytes.size() - at);
                        dialog->AddBlock({page.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                          page.bytes.begin() + static_cast<std::ptrdiff_t>(at + n)},
                                         1, CKeyfoldProgress::Side::Front);
                    }
                });
                producer.join();
                // Waits without spinning: the dialog's worker runs at a lowered priority, and a loop that
                // kept a processor busy here would take that processor from it on a loaded machine.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (!dialog->isIdle() && std::chrono::steady_clock::now() < deadline) {
                    QApplication::processEvents();
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
                kf::bench::require(dialog->isIdle(), "the dialog's worker drew every block within 30 s");
                QApplication::processEvents();
            };
            const auto theirs = [&] {
                const QImage scaled = qimageOf(page).scaled(layout.paneWidth, layout.paneLines, Qt::IgnoreAspectRatio,
                                                            Qt::SmoothTransformation);
                label.setPixmap(QPixmap::fromImage(scaled));
                QApplication::processEvents();
            };
            ours();
            // The pane where the factor divides the page: the image layer's area average of the same lines.
            {
                const LONG f = layout.factor;
                const int w = static_cast<int>(kWidth / f);
                const int h = static_cast<int>(kHeight / f);
                kf::image::Bitmap source(static_cast<int>(w * f), static_cast<int>(h * f), type == KFSCANMODE_COLOR ? 24 : 1);
                for (int y = 0; y < source.height(); ++y) {
                    const std::uint8_t* in = page.bytes.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(page.widthBytes);
                    std::uint8_t* out = source.row(y);
                    const std::size_t n = type == KFSCANMODE_COLOR ? static_cast<std::size_t>(source.width()) * 3 : (static_cast<std::size_t>(source.width()) + 7) / 8;
                    for (std::size_t i = 0; i < n; ++i) out[i] = type == KFSCANMODE_COLOR ? in[i - i % 3 + (2 - i % 3)] : in[i];
                }
                const kf::image::Bitmap reduced = kf::image::resample(source, w, h);
                const kf::ui::Image pane = dialog->pane(CKeyfoldProgress::Side::Front);
                // The pane is held at the screen's density: a pane pixel starts at device pixel (x, y) x ratio.
                const double ratio = pane.pixelRatio();
                int off = 0;
                for (int y = 0; y < std::min(h, static_cast<int>(pane.height() / ratio)); ++y)
                    for (int x = 0; x < std::min(w, static_cast<int>(pane.width() / ratio)); ++x) {
                        const std::uint8_t* row = reduced.row(y);
                        const kf::ui::COLORREF want = reduced.bitsPerPixel() == 8 ? kf::ui::RGB(row[x], row[x], row[x])
                                                                                  : kf::ui::RGB(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
                        const kf::ui::COLORREF got = pane.pixel(static_cast<int>(x * ratio), static_cast<int>(y * ratio));
                        for (int shift : {0, 8, 16})
                            if (std::abs(static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) > 1) {
                                ++off;
                                break;
                            }
                    }
                kf::bench::require(off == 0, "the pane equals the area average");
            }
            const kf::bench::Times times = kf::bench::bestTimes(3, ours, theirs);
            kf::bench::report(std::string("progress-preview (A4 300 dpi ") + (type == KFSCANMODE_COLOR ? "colour" : "bitonal") +
                                  ", 64 KiB blocks)",
                              times, "QImage::scaled smooth into a QLabel", 2.0);
            if (dialog) dialog->destroyWindow();
        }
    });
}
