// A button page's destination list loaded from a link cache of 250 links with 32 x 32 icons, offscreen,
// until the list is painted. Anchor, in the same run: a plain QListWidget with the same names and the
// icons decoded from the same PNG strip of the image list's bytes, painted once.
#include "BenchSupport.h"

#include "LinkEngine/LinkBroker/LinkCache.h"
#include "config/ConfigureState.h"
#include "config/KeyfoldEvent.h"
#include "platform/com/PictureObject.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Application.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/UiDriver.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QListWidget>
#include <QPixmap>

#include <cstdio>

namespace {

using namespace kf::config;
constexpr int kLinks = 250;

// The first colour part is the index itself, and with kLinks below 256 it never repeats, so no two
// links share a picture. Link 40, for example, gets 40, 24 (280 modulo 256) and 200.
kf::ui::Image iconOf(int i)
{
    kf::ui::Image icon(32, 32);
    icon.fill(kf::ui::RGB(static_cast<unsigned>(i % 256), static_cast<unsigned>((i * 7) % 256), 200));
    return icon;
}

} // namespace

int main(int argc, char** argv)
{
    // Qt chooses its platform plugin when the application object is built, so the variable has to
    // be set before that.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kf::testing::TempRoot root;
    kf::ui::Application application(argc, argv);
    return kf::bench::runBenchmark([&] {
        kf::bench::require(kf::testing::runProgram({KF_REGSVR, KF_REGISTRY_MODULE}) == 0, "registering the store");
        const std::string scanner = "Bench Scanner";
        std::vector<std::string> names;
        kf::link::LinkList list;
        kf::ui::ImageList strip(32, 32);
        for (int i = 0; i < kLinks; ++i) {
            kf::link::LinkEntry entry{};
            char clsid[64];
            // The index plus one fills the last group as twelve hexadecimal digits, which gives
            // each link its own class id: link 249 ends in 0000000000FA. The parse result is
            // dereferenced directly, so the text must keep the exact shape of a GUID.
            std::snprintf(clsid, sizeof clsid, "{B0000000-0000-0000-0000-%012X}", i + 1);
            entry.component = *GUID::parse(clsid);
            entry.picture = kf::com::createPicture(iconOf(i).toPictureBits());
            entry.name = "Destination " + std::to_string(i + 1);
            entry.extensions = "PDF,JPG";
            entry.flags = 0x100;
            entry.linkType = 0xF009;
            names.push_back(entry.name);
            // Icons go into the strip in the same order as the names, so cell i of the strip
            // belongs to names[i] when the anchor cuts it up.
            strip.addIcon(iconOf(i));
            list.links.push_back(std::move(entry));
        }
        kf::bench::require(kf::link::writeLinkCache(list) == S_OK, "writing the link cache");
        auto event = kf::registry::Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\" + scanner + "\\EventProfiles\\Scan");
        event.writeString("Name", "Scan");
        event.writeDword("Flags", KFCNFGFLAG_STORE);
        event.writeDword("Transfer", KFTRANSFER_PDF);

        // The state is changed in place through the reference, before the frame makes its page.
        // The scanner and the name "Scan" match the registry key written above.
        ConfigureState& state = configureState();
        state.ActiveHardwareName = scanner;
        state.DefinedPages = {{0, "Scan"}};
        kf::ui::PropertyFrameParams params;
        params.caption = "Bench";
        params.pages = {buttonPageClsid(0)};
        CKeyfoldEvent* page = nullptr;
        // The raw pointer only observes the page: ownership passes to the frame through made, so
        // page may be used only while the frame lives.
        kf::ui::PropertyFrame frame(params, [&](const CLSID&, ComPtr<kf::ui::IPropertyPage>& made) {
            auto p = CKeyfoldEvent::make(LONG{0});
            page = p.get();
            made = p;
            return S_OK;
        });
        kf::bench::require(frame.create() == S_OK && page, "the frame opens");
        // Showing the frame and draining its events here keeps the cost of opening it out of the
        // measured times.
        frame.window().show(kf::ui::SW_SHOW);
        kf::ui::testing::processEvents();

        // Each run reloads the list of the page already open; the grab forces it to be painted,
        // and the picture is thrown away.
        const auto ours = [&] {
            page->LoadDestinations(false);
            (void)kf::ui::testing::grab(page->listBox(IDC_DESTINATIONS));
        };
        const std::string bytes = strip.write();
        // Decoding is part of the measured work. The image list's bytes are searched for the PNG
        // signature, and everything from there to the end goes to the decoder.
        const auto theirs = [&] {
            const std::size_t png = bytes.find("\x89PNG");
            QImage decoded;
            decoded.loadFromData(reinterpret_cast<const uchar*>(bytes.data() + png), static_cast<int>(bytes.size() - png), "PNG");
            QListWidget widget;
            widget.setIconSize(QSize(32, 32));
            widget.resize(300, 240);
            // Cell i starts at x = 32 * i, so the last link's icon is cut out at 7968.
            for (int i = 0; i < kLinks; ++i)
                widget.addItem(new QListWidgetItem(QIcon(QPixmap::fromImage(decoded.copy(i * 32, 0, 32, 32))),
                                                   QString::fromStdString(names[static_cast<std::size_t>(i)])));
            widget.show();
            (void)widget.grab();
        };
        const kf::bench::Times times = kf::bench::bestTimes(3, ours, theirs);
        // 250 links plus one entry make 251; a short list would make the time meaningless.
        kf::bench::require(page->Links().size() == kLinks + 1, "every link is listed (and the no-destination entry)");
        kf::bench::report("destination list 250 links", times, "QListWidget", 2.0);
    });
}
