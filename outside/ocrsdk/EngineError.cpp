/*
 * Keeps the last error as a code and a text for each thread, and turns codes into sentences for
 * the user. Entry points run through runEntry, which asks plantedAnswer before the body and
 * records a planted answer or an exception with setLastError. As a success records nothing, the
 * pair stays until the next failure on the same thread.
 */
#include "outside/ocrsdk/EngineError.h"

#include "outside/ocrsdk/FaultScript.h"

namespace kf::ocrsdk {

namespace {
// Being thread_local, the pair must be read on the thread whose call failed; another thread sees
// its own, which starts as REC_OK with no text.
thread_local RECERR t_code = REC_OK;
thread_local std::string t_text;
} // namespace

RECERR setLastError(RECERR code, const std::string& text)
{
    t_code = code;
    t_text = text;
    // Handing the code back lets runEntry record and return it in one expression.
    return code;
}

std::optional<RECERR> plantedAnswer(const char* entry) { return FaultScript::instance().callAnswer(entry); }

RECERR lastErrorCode() { return t_code; }
std::string lastErrorText() { return t_text; }

std::string userText(RECERR code)
{
    switch (code) {
    case REC_OK: return "No error.";
    case REC_ALREADY_STARTED: return "The OCR engine is already running.";
    case REC_SETTINGS_FILE_EMPTY: return "The settings file is empty or missing.";
    case REC_STOPPED: return "The recognition was stopped.";
    case REC_END_OF_LIST: return "There are no more items.";
    case REC_NOT_USER_DICT: return "The file is not a user dictionary.";
    case REC_ERR_PARAMETER: return "An argument is missing or invalid.";
    case REC_ERR_NOT_STARTED: return "The OCR engine is not started.";
    case REC_ERR_FILE: return "A file cannot be opened or written.";
    case REC_ERR_IMAGE: return "The page image is damaged or cannot be read.";
    case REC_ERR_PAGE_TOO_LARGE: return "The page is too large to be recognised.";
    case REC_ERR_UNKNOWN_SETTING: return "There is no such setting.";
    case REC_ERR_SETTINGS_FILE: return "The settings file cannot be read.";
    case REC_ERR_NO_CONVERTER: return "The output format is not available.";
    case REC_ERR_RECOGNITION: return "The recognition of a page failed.";
    case REC_ERR_TIME_LIMIT: return "A page took longer than its time limit.";
    case REC_ERR_NO_MORE_PAGES: return "The image file has no further page.";
    case REC_ERR_PAGE_STATE: return "The page cannot be used for this step.";
    case REC_ERR_LANGUAGE: return "A selected language is not installed.";
    // Codes without a case of their own end here, so every value gets a text.
    default: return "Unknown error.";
    }
}

} // namespace kf::ocrsdk
