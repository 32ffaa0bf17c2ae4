/*
 * Builds the whole work file as one string and hands it to the platform file layer in a single
 * write. Records take one line each and nest by order alone: a page line is followed by its
 * paragraphs, a paragraph by its lines, a line by its words, and the page ends with its plain
 * text. Free text comes last on its line, after a tab, and is escaped so that it cannot break the
 * record. Exceptions from the file layer leave as EngineError with REC_ERR_FILE.
 */
#include "outside/ocrsdk/DocumentFile.h"

#include "outside/ocrsdk/EngineError.h"
#include "platform/core/Files.h"

#include <cstdio>

namespace kf::ocrsdk {

namespace {

std::string boxText(const Box& b)
{
    return std::to_string(b.left) + " " + std::to_string(b.top) + " " + std::to_string(b.right) + " " + std::to_string(b.bottom);
}

// A text on one line: backslash, tab and line breaks escaped.
std::string oneLine(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        // The backslash needs its own escape: without it, a typed backslash followed by n would
        // look the same as an escaped line break.
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\f': out += "\\f"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

void createWorkFile(const std::filesystem::path& file)
{
    bool claimed = false;
    try {
        claimed = kf::core::claimFile(file);
    } catch (const std::exception& e) {
        throw EngineError(REC_ERR_FILE, "cannot create the work file " + file.string() + ": " + e.what());
    }
    if (!claimed) throw EngineError(REC_ERR_FILE, "the work file " + file.string() + " exists already");
}

void writeWorkFile(const std::filesystem::path& file, const std::vector<const PageText*>& pages)
{
    std::string out = "OPD 1\n";
    for (std::size_t p = 0; p < pages.size(); ++p) {
        // Pages are numbered from 1 by their place in the list, not by EnginePage::number().
        out += "page " + std::to_string(p + 1) + "\n";
        for (const auto& para : pages[p]->paragraphs) {
            out += "paragraph " + boxText(para.box) + "\n";
            for (const auto& line : para.lines) {
                out += "line " + boxText(line.box) + "\n";
                for (const auto& w : line.words) {
                    char size[32];
                    std::snprintf(size, sizeof size, "%.1f", w.fontSize);
                    out += "word " + boxText(w.box) + " " + size + "\t" + oneLine(w.text) + "\n";
                }
            }
        }
        out += "text\t" + oneLine(pages[p]->plainText) + "\n";
    }
    try {
        kf::core::writeFileAtomically(file, out);
    } catch (const std::exception& e) {
        throw EngineError(REC_ERR_FILE, "cannot write the work file " + file.string() + ": " + e.what());
    }
}

} // namespace kf::ocrsdk
