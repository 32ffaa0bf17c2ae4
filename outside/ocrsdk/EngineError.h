#pragma once
// Failures inside the OCR SDK stand-in: an EngineError carries the engine code and a text; every entry
// point turns it into its RECERR and the calling thread's last error in one place (runEntry).
#include "interfaces/RecApi.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace kf::ocrsdk {

class EngineError : public std::runtime_error {
public:
    EngineError(RECERR code, const std::string& text) : std::runtime_error(text), m_code(code) {}
    RECERR code() const { return m_code; }

private:
    RECERR m_code;
};

// Records code and text as the calling thread's last error and answers code.
RECERR setLastError(RECERR code, const std::string& text);
// The calling thread's last error.
RECERR lastErrorCode();
std::string lastErrorText();
// A text for the user about a code.
std::string userText(RECERR code);

// The answer the fault script planted for this call of the entry point, if any.
std::optional<RECERR> plantedAnswer(const char* entry);

// Runs the body of an entry point: the code it returns, or the code of the exception it throws, recorded
// as the last error with the entry's name.
template <typename F> RECERR runEntry(const char* entry, F body) noexcept
{
    try {
        if (const auto planted = plantedAnswer(entry)) return setLastError(*planted, std::string(entry) + ": planted fault");
        return body();   // a success leaves the last error as it was
    } catch (const EngineError& e) {
        return setLastError(e.code(), std::string(entry) + ": " + e.what());
    } catch (const std::bad_alloc&) {
        return setLastError(REC_ERR_RECOGNITION, std::string(entry) + ": out of memory");
    } catch (const std::exception& e) {
        return setLastError(REC_ERR_RECOGNITION, std::string(entry) + ": " + e.what());
    } catch (...) {
        return setLastError(REC_ERR_RECOGNITION, std::string(entry) + ": unknown failure");
    }
}

} // namespace kf::ocrsdk
