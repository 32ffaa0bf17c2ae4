// The user dictionary editor, offscreen, beside plain Qt doing the same work in the same run, 10 rounds
// each: (a) "Edit User Dictionary" opened on a dictionary of 5,000 words, to its first paint and closed
// (which saves the words), beside a QDialog with a sorted QListWidget filled with the same words from the
// same file; (b) "Import..." of a 5,000-line word list into an empty dictionary, beside the same QDialog
// filled one word at a time as the lines are read.
#include "BenchSupport.h"

#include "interfaces/IOCRConversion.h"
#include "interfaces/IOPSDK_Manager.h"
#include "ocr/RecogKit/pages/UserDictionaryDialogs.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/FileDialogs.h"
#include "platform/ui/Presenters.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <QDialog>
#include <QListWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
constexpr int kWords = 5000;
constexpr int kRounds = 10;
constexpr int kWordList = 1301;
constexpr int kImport = 1305;

// Answers every file dialog with one path.
class FixedFileChoice final : public kf::ui::FileDialogPresenter {
public:
    std::optional<std::string> choose(const kf::ui::FileDialogRequest&) override { return path; }
    std::string path;
};

std::string wordAt(int i)
{
    // Words in no particular order, so that the sorted lists have work to do.
    char word[32];
    std::snprintf(word, sizeof word, "w%05dx%02d", (i * 7919) % kWords, i % 97);
    return word;
}

void writeWords(const fs::path& file)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (int i = 0; i < kWords; ++i) out << wordAt(i) << "\n";
}

// The anchor: a dialog with a sorted list of the file's words, added one at a time, shown and painted.
int plainDialog(const fs::path& file)
{
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* list = new QListWidget(&dialog);
    list->setSortingEnabled(true);
    layout->addWidget(list);
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) list->addItem(QString::fromStdString(line));
    dialog.show();
    (void)dialog.grab();
    return list->count();
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kf::testing::TempRoot root;
    kf::ui::Application application(argc, argv);
    return kf::bench::runBenchmark([&] {
        kf::bench::runOrThrow({KF_REGSVR, KF_RECOGKIT16, KF_SHARED_SETTINGS});
        ComPtr<IOCRConversion> bridge;
        kf::bench::require(SUCCEEDED(CoCreateInstance(CLSID_OP16SDKGlue, nullptr, CLSCTX_ALL, IOCRConversion::iid, bridge.putVoid())),
                           "the SDK bridge");
        kf::bench::require(bridge->LoadEngine(nullptr, 0, 0) == S_OK, "the engine starts");

        const fs::path dictionary = root.path() / "five-thousand.ud";
        const fs::path wordList = root.path() / "five-thousand.txt";
        writeWords(dictionary);
        writeWords(wordList);
        kf::ui::testing::ScriptedModalRunner runner;
        kf::ui::setModalRunner(&runner);
        FixedFileChoice files;
        files.path = wordList.string();
        kf::ui::setFileDialogPresenter(&files);

        // (a) The editor opened on 5,000 words.
        int shown = 0;
        const auto oursOpen = [&] {
            runner.onNextRun([&](kf::ui::ModalSession& session) {
                kf::ui::Dialog* editor = session.dialog();
                (void)kf::ui::testing::grab(editor->window());
                shown = editor->listBox(kWordList).getCount();
                kf::ui::testing::click(editor->item(kf::ocr::IDC_UD_EDIT_CLOSE));
            });
            kf::ocr::runEditUserDictionary<kf::ocr::Glue16Flavour>(bridge.get(), dictionary.string(), {});
        };
        int anchorShown = 0;
        const auto theirsOpen = [&] { anchorShown = plainDialog(dictionary); };
        const kf::bench::Times open = kf::bench::bestTimes(kRounds, oursOpen, theirsOpen);
        kf::bench::require(shown == kWords && anchorShown == kWords, "both dialogs list every word");
        kf::bench::report("user dictionary editor open, 5,000 words", open, "QDialog+sorted QListWidget", 2.0);

        // (b) A 5,000-line word list imported into an empty dictionary.
        int round = 0;
        int imported = 0;
        const auto oursImport = [&] {
            const fs::path empty = root.path() / ("empty" + std::to_string(round++) + ".ud");
            std::ofstream(empty.string()).close();
            runner.onNextRun([&](kf::ui::ModalSession& session) {
                kf::ui::Dialog* editor = session.dialog();
                kf::ui::testing::click(editor->item(kImport));
                imported = editor->listBox(kWordList).getCount();
                kf::ui::testing::click(editor->item(kf::ocr::IDC_UD_EDIT_CLOSE));
            });
            kf::ocr::runEditUserDictionary<kf::ocr::Glue16Flavour>(bridge.get(), empty.string(), {});
        };
        int anchorImported = 0;
        const auto theirsImport = [&] { anchorImported = plainDialog(wordList); };
        const kf::bench::Times import = kf::bench::bestTimes(kRounds, oursImport, theirsImport);
        kf::bench::require(imported == kWords && anchorImported == kWords, "both dialogs took every word");
        kf::bench::report("user dictionary import, 5,000 lines", import, "QDialog+sorted QListWidget", 2.0);

        kf::ui::setFileDialogPresenter(nullptr);
        kf::ui::setModalRunner(nullptr);
        bridge->UnLoadEngine();
    });
}
