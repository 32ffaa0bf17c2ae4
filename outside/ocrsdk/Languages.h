#pragma once
// The engine's recognition languages: REC_LANGUAGE_COUNT entries numbered from 0, each with its English
// name and the name of the recogniser's data for it. A collection's selection is kept as the data names
// joined by '+' (the setting Kernel.Languages), the form the recogniser takes.
#include "interfaces/RecApi.h"

#include <array>
#include <cstdint>
#include <string>

namespace kf::ocrsdk {

struct Language {
    const char* name;        // "English"
    const char* dataName;    // "eng": the recogniser's traineddata
};

// The language of a number; throws EngineError(REC_ERR_PARAMETER) outside the table.
const Language& languageAt(std::int32_t language);

using LanguageStates = std::array<std::int32_t, REC_LANGUAGE_COUNT>;
// The states of a selection text; data names outside the table are left out.
LanguageStates statesOf(const std::string& selection);
// The selection text of states, in table order; throws EngineError(REC_ERR_PARAMETER) for a state other
// than REC_LANGUAGE_OFF/ON and REC_ERR_LANGUAGE for an empty selection.
std::string selectionOf(const LanguageStates& states);

} // namespace kf::ocrsdk
