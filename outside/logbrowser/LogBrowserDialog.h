#pragma once
// LogBrowserDialog: the log browser's window. It lists the links that keep a link log, the job logs of the
// chosen link newest first, and the lines of the chosen job log decoded, with the failed lines marked; the
// whole text of the chosen line shows below them. Of a long log it reads only the first part and the result
// line, and a line says how much was left out. It opens on the newest job of all. It only reads the
// logs: a log that cannot be read is named with the reason, and nothing is changed or removed.
#include "outside/logbrowser/JobLog.h"
#include "outside/logbrowser/LinkLogFolder.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/ImageList.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kf::logbrowser {

class LogBrowserDialog final : public kf::ui::Dialog {
public:
    // Controls.
    static constexpr int IDC_LINKS = 1001;     // drop-down list of the links
    static constexpr int IDC_JOBS = 1002;      // the chosen link's job logs: started, result, files, seconds, writer
    static constexpr int IDC_LINES = 1003;     // the chosen job log's lines: time, text
    static constexpr int IDC_LINE_TEXT = 1004; // the whole text of the chosen line
    static constexpr int IDC_STATUS = 1005;    // what the job log is, or why it cannot be shown
    static constexpr int IDC_LINES_LABEL = 1006;
    // The picture that marks a failed job or line (image index in both lists; -1 is no mark).
    static constexpr int kFailedMark = 0;

    // logRoot: the link log's root folder (which need not exist).
    explicit LogBrowserDialog(std::filesystem::path logRoot);

    // Reads the links and their job logs again and opens the newest job of all, as at the start.
    void refresh();

protected:
    bool onInitDialog() override;
    void onCommand(int id, int code) override;
    LRESULT onNotify(int id, int code, kf::ui::NotifyInfo& info) override;

private:
    struct ShownJob {
        JobLogFile file;
        std::optional<JobLog> log;
        std::string error; // why the log cannot be shown, when it cannot
    };

    void fitIntoWorkArea();
    void showLink(int index);
    void showJob(int index);
    void showLine(int index);

    std::filesystem::path m_logRoot;
    kf::ui::ImageList m_marks;
    std::vector<int> m_jobColumns;  // the columns' shares of the lists' widths
    std::vector<int> m_lineColumns;
    std::vector<LinkFolder> m_links;
    std::vector<ShownJob> m_jobs;   // each with its header and result only
    int m_shownJob = -1;
    std::optional<JobLog> m_shownLog; // the chosen job's log, up to kShownLogBytes
};

} // namespace kf::logbrowser
