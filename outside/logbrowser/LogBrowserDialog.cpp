#include "outside/logbrowser/LogBrowserDialog.h"

#include "platform/core/HResult.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Image.h"
#include "platform/ui/Screen.h"

#include <algorithm>

#include <string_view>

using namespace kf::ui;

namespace kf::logbrowser {
namespace {

DialogTemplate browserTemplate()
{
    DialogTemplate t;
    t.caption = "Keyfold 4 Link Logs";
    t.cx = 460;
    t.cy = 312;
    t.style = kCaption | kSysMenu | kCentred;
    auto& c = t.controls;
    c.push_back({IDC_STATIC, ControlKind::Static, "&Link:", {7, 9, 24, 8}});
    c.push_back({LogBrowserDialog::IDC_LINKS, ControlKind::ComboBox, "", {34, 7, 180, 120}, kTabStop});
    c.push_back({IDC_STATIC, ControlKind::Static, "&Jobs, newest first:", {7, 26, 120, 8}});
    c.push_back({LogBrowserDialog::IDC_JOBS, ControlKind::ListView, "", {7, 36, 446, 84},
                 kTabStop | kBorder | kReportView | kSingleSelection | kFullRowSelect | kShowSelectionAlways});
    c.push_back({LogBrowserDialog::IDC_STATUS, ControlKind::Static, "", {7, 124, 446, 16}, kMultiLine | kNoPrefix});
    c.push_back({LogBrowserDialog::IDC_LINES_LABEL, ControlKind::Static, "Li&nes of the job:", {7, 144, 120, 8}});
    c.push_back({LogBrowserDialog::IDC_LINES, ControlKind::ListView, "", {7, 154, 446, 100},
                 kTabStop | kBorder | kReportView | kSingleSelection | kFullRowSelect | kShowSelectionAlways});
    c.push_back({LogBrowserDialog::IDC_LINE_TEXT, ControlKind::Static, "", {7, 258, 446, 28}, kMultiLine | kNoPrefix | kSunken});
    c.push_back({IDCANCEL, ControlKind::DefPushButton, "Close", {403, 292, 50, 14}, kTabStop});
    return t;
}

// The mark of a failed job or line: a red disc.
Image failedMark()
{
    Image mark(16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const int dx = 2 * x - 15, dy = 2 * y - 15;
            if (dx * dx + dy * dy <= 13 * 13) mark.setPixel(x, y, RGB(0xD0, 0x20, 0x20));
        }
    return mark;
}

// Column widths as shares of the list's width, the last column taking what is left; answers the widths.
std::vector<int> addColumns(ListView& list, std::initializer_list<std::pair<std::string_view, int>> columns)
{
    const int width = list.clientRect().width();
    std::vector<int> widths;
    int used = 0;
    for (const auto& [heading, percent] : columns) {
        const int columnWidth = percent > 0 ? width * percent / 100 : width - used - 4;
        list.insertColumn(static_cast<int>(widths.size()), heading, columnWidth);
        widths.push_back(columnWidth);
        used += columnWidth;
    }
    return widths;
}

// Each column of a filled list keeps its share (the width addColumns gave it) and widens to its longest text,
// the last one taking at least what is left beside the others. A window that gave up width to fit a narrow
// screen has narrower lists, whose shares alone would cut a job's start or a line's time short: the list
// scrolls sideways instead.
void fitColumnsToTexts(ListView& list, const std::vector<int>& shares)
{
    int used = 0;
    for (std::size_t c = 0; c < shares.size(); ++c) {
        const int column = static_cast<int>(c);
        const int least = c + 1 == shares.size() ? list.clientRect().width() - used - 4 : shares[c];
        list.setColumnWidth(column, LVSCW_AUTOSIZE);
        if (list.getColumnWidth(column) < least) list.setColumnWidth(column, least);
        used += list.getColumnWidth(column);
    }
}

std::string resultText(const std::optional<JobLog>& log)
{
    if (!log) return "Unreadable";
    if (!log->result) return "Not finished";
    return log->result->succeeded ? "Succeeded" : "Failed";
}

// "1 file", "3 files".
std::string counted(long long count, std::string_view unit)
{
    return std::to_string(count) + " " + std::string(unit) + (count == 1 ? "" : "s");
}

// The line that stands for the part of a long log that was not read.
std::string omittedText(const JobLog& log)
{
    return "[" + std::to_string(log.omittedBytes) + " more bytes of this log are not shown: only its first " +
           std::to_string(kShownLogBytes >> 20) + " MB" + (log.result ? " and its result line are" : " is") + " read]";
}

// The whole text of a line as the field below the list shows it.
std::string wholeText(const LogLine& line)
{
    return line.time.empty() ? line.text : line.time + "  " + line.text;
}

} // namespace

LogBrowserDialog::LogBrowserDialog(std::filesystem::path logRoot)
    : Dialog(browserTemplate()), m_logRoot(std::move(logRoot)), m_marks(16, 16)
{
    m_marks.addIcon(failedMark());
}

// A window larger than the screen's work area (a high scale, a large font) would hang past its edges: the
// lists and the full-width fields give up the excess, what stands right of or below them follows, and the
// window is centred in the work area again.
void LogBrowserDialog::fitIntoWorkArea()
{
    const std::optional<Rect> area = primaryWorkArea();
    if (!area) return;
    const Rect frame = window().windowRect();
    const LONG dx = std::max<LONG>(0, frame.width() - area->width());
    const LONG dy = std::max<LONG>(0, frame.height() - area->height());
    if (dx == 0 && dy == 0) return;

    const auto placed = [this](int id) {
        const Rect r = item(id).windowRect();
        const Point topLeft = window().screenToClient({r.left, r.top});
        return Rect::fromSize(topLeft.x, topLeft.y, r.width(), r.height());
    };
    // Each list keeps at least a third of its height; the window may then still be taller than the area.
    const Rect jobsRect = placed(IDC_JOBS);
    const Rect linesRect = placed(IDC_LINES);
    const LONG jobsCut = std::min(dy / 2, jobsRect.height() * 2 / 3);
    const LONG linesCut = std::min(dy - jobsCut, linesRect.height() * 2 / 3);

    for (const int id : {IDC_JOBS, IDC_STATUS, IDC_LINES_LABEL, IDC_LINES, IDC_LINE_TEXT, IDCANCEL}) {
        Rect r = placed(id);
        const LONG up = r.top >= linesRect.bottom ? jobsCut + linesCut : r.top >= jobsRect.bottom ? jobsCut : 0;
        r = r.translated(0, -up);
        if (id == IDC_JOBS) r.bottom -= jobsCut;
        if (id == IDC_LINES) r.bottom -= linesCut;
        if (id == IDCANCEL) r = r.translated(-dx, 0);
        else if (id != IDC_LINES_LABEL) r.right -= dx;
        item(id).move(r);
    }

    const Rect client = window().clientRect();
    const Point clientOrigin = window().clientToScreen({0, 0});
    const LONG width = frame.width() - dx;
    const LONG height = frame.height() - jobsCut - linesCut;
    const LONG left = area->left + std::max<LONG>(0, (area->width() - width) / 2);
    const LONG top = area->top + std::max<LONG>(0, (area->height() - height) / 2);
    const LONG x = left + clientOrigin.x - frame.left;
    const LONG y = top + clientOrigin.y - frame.top;
    window().move({x, y, x + client.width() - dx, y + client.height() - jobsCut - linesCut});
}

bool LogBrowserDialog::onInitDialog()
{
    fitIntoWorkArea();
    ListView& jobs = listView(IDC_JOBS);
    jobs.setImageList(m_marks, LVSIL_SMALL);
    m_jobColumns = addColumns(jobs, {{"Started", 24}, {"Result", 14}, {"Files", 8}, {"Seconds", 10}, {"Written by", 0}});
    ListView& lines = listView(IDC_LINES);
    lines.setImageList(m_marks, LVSIL_SMALL);
    m_lineColumns = addColumns(lines, {{"Time", 17}, {"Event", 0}});
    refresh();
    return true;
}

void LogBrowserDialog::refresh()
{
    m_links = listLinkFolders(m_logRoot);
    ComboBox& links = comboBox(IDC_LINKS);
    links.resetContent();
    for (const LinkFolder& link : m_links) links.addString(link.name);
    if (m_links.empty()) {
        showLink(-1);
        staticControl(IDC_STATUS).setText("No link has written a log yet.");
        return;
    }
    // The newest job of all is the one the browser was most likely started for.
    const int newest = linkWithNewestJob(m_links);
    links.setCurSel(newest < 0 ? 0 : newest);
    showLink(newest < 0 ? 0 : newest);
}

void LogBrowserDialog::onCommand(int id, int code)
{
    if (id == IDC_LINKS && code == CBN_SELCHANGE) {
        showLink(comboBox(IDC_LINKS).getCurSel());
        return;
    }
    Dialog::onCommand(id, code);
}

LRESULT LogBrowserDialog::onNotify(int id, int code, NotifyInfo& info)
{
    const bool selected = code == LVN_ITEMCHANGED && (info.changed & LVIF_STATE) && (info.newState & LVIS_SELECTED) &&
                          !(info.oldState & LVIS_SELECTED);
    if (selected && id == IDC_JOBS) showJob(info.item);
    if (selected && id == IDC_LINES) showLine(info.item);
    return 0;
}

void LogBrowserDialog::showLink(int index)
{
    ListView& jobs = listView(IDC_JOBS);
    m_shownJob = -1;
    m_shownLog.reset();
    m_jobs.clear();
    jobs.deleteAllItems();
    listView(IDC_LINES).deleteAllItems();
    staticControl(IDC_LINE_TEXT).setText("");
    if (index < 0 || static_cast<std::size_t>(index) >= m_links.size()) return;
    for (JobLogFile& file : listJobLogs(m_links[static_cast<std::size_t>(index)].folder)) {
        ShownJob job{std::move(file), std::nullopt, {}};
        try {
            // The list needs only each log's header and result: the lines are read once a job is chosen.
            job.log = readJobLog(job.file.file, kListedLogBytes);
        } catch (const kf::core::HResultError& error) {
            // Another job may have pruned the log since it was listed; the list says so instead of hiding it.
            job.error = error.what();
        }
        m_jobs.push_back(std::move(job));
    }
    for (std::size_t i = 0; i < m_jobs.size(); ++i) {
        const ShownJob& job = m_jobs[i];
        const bool failed = !job.log || (job.log->result && !job.log->result->succeeded);
        const int row = jobs.insertItem(-1, displayStamp(job.file.stamp), failed ? kFailedMark : -1, static_cast<LPARAM>(i));
        jobs.setItemText(row, 1, resultText(job.log));
        if (job.log && job.log->result) {
            jobs.setItemText(row, 2, std::to_string(job.log->result->fileCount));
            jobs.setItemText(row, 3, std::to_string(job.log->result->seconds));
        }
        if (job.log) jobs.setItemText(row, 4, job.log->helperName);
    }
    fitColumnsToTexts(jobs, m_jobColumns);
    if (m_jobs.empty()) {
        staticControl(IDC_STATUS).setText("This link keeps no job log.");
        return;
    }
    jobs.setItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    showJob(0);
}

void LogBrowserDialog::showJob(int index)
{
    if (index == m_shownJob || index < 0 || static_cast<std::size_t>(index) >= m_jobs.size()) return;
    m_shownJob = index;
    const ShownJob& job = m_jobs[static_cast<std::size_t>(index)];
    ListView& lines = listView(IDC_LINES);
    lines.deleteAllItems();
    staticControl(IDC_LINE_TEXT).setText("");
    m_shownLog.reset();
    std::string error = job.error;
    if (job.log) {
        try {
            m_shownLog = readJobLog(job.file.file, kShownLogBytes);
        } catch (const kf::core::HResultError& failure) {
            // Pruned or replaced since it was listed.
            error = failure.what();
        }
    }
    if (!m_shownLog) {
        staticControl(IDC_STATUS).setText("This job log cannot be shown (" + error + ").");
        return;
    }
    const JobLog& log = *m_shownLog;
    std::string status = log.helperName.empty() ? std::string() : "Written by " + log.helperName;
    if (!log.jobText.empty()) status += (status.empty() ? "Job " : " for ") + log.jobText;
    if (!log.result) status += (status.empty() ? "" : ". ") + std::string("The job has not written its result.");
    staticControl(IDC_STATUS).setText(status);
    // The row that stands for the part of a long log that was not read; its item data is past every line's.
    const auto addOmittedRow = [&] {
        const int row = lines.insertItem(-1, "", -1, static_cast<LPARAM>(log.lines.size()));
        lines.setItemText(row, 1, omittedText(log));
    };
    for (std::size_t i = 0; i < log.lines.size(); ++i) {
        if (log.omittedBytes > 0 && i == log.omittedAt) addOmittedRow();
        const LogLine& line = log.lines[i];
        std::string text = line.text;
        if (line.kind == LineKind::Result && log.result) {
            text = std::string(log.result->succeeded ? "Succeeded" : "Failed") + " (" + counted(log.result->fileCount, "file") + ", " +
                   counted(log.result->seconds, "second") + "): " + line.text;
        }
        const int row = lines.insertItem(-1, line.time, line.failed ? kFailedMark : -1, static_cast<LPARAM>(i));
        lines.setItemText(row, 1, text);
    }
    if (log.omittedBytes > 0 && log.omittedAt >= log.lines.size()) addOmittedRow();
    // The events take the rest of the list's width; a longer one widens its column, and the list scrolls
    // sideways, so that no event is cut short.
    fitColumnsToTexts(lines, m_lineColumns);
}

void LogBrowserDialog::showLine(int index)
{
    ListView& lines = listView(IDC_LINES);
    if (m_shownJob < 0 || index < 0 || index >= lines.getItemCount()) return;
    if (!m_shownLog) return;
    const JobLog& log = *m_shownLog;
    const auto line = static_cast<std::size_t>(lines.getItemData(index));
    if (line >= log.lines.size()) {
        staticControl(IDC_LINE_TEXT).setText(lines.getItemText(index, 1));
        return;
    }
    LogLine shown = log.lines[line];
    shown.text = lines.getItemText(index, 1);
    staticControl(IDC_LINE_TEXT).setText(wholeText(shown));
}

} // namespace kf::logbrowser
