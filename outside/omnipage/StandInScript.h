#pragma once
// What a test makes the OmniPage stand-in do, read once from the description file that KF_OMNIPAGE_DESCRIPTION
// names. One instruction a line ('#' starts a comment):
//
//     converter <name>|<extension>|<SDK converter>   the converter list, in order (replaces the generation's)
//     status <operation> <n> <value>                  the n-th call (from 1) of the operation answers this status
//     fail <operation> <n> <HRESULT>                  the n-th call of the operation fails (hex or decimal)
//     journal <file>                                  where the journal goes (else KF_OMNIPAGE_JOURNAL)
//     options ok|cancel [<language>]                  answers the options dialog: picks the recognition
//                                                     language by its English name, then presses the button
//
// Operations are the automation methods' names (LoadImage, Recognize, Export, GetItem ...). Every call is
// journalled, one operation name a line, in the order the calls came.
#include "platform/core/HResult.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::omnipage {

struct ScriptedConverter {
    std::string name;
    std::string extension;
    std::string sdkConverter;
};

// How the options dialog is answered.
struct OptionsAnswer {
    bool ok = false;
    std::string language;  // empty: the choice is left as it is
};

class StandInScript {
public:
    // This process's script; empty without a description file. A file that cannot be read or holds a
    // line it does not understand is logged and leaves the stand-in unscripted.
    static StandInScript& get();
    // Parses a description; throws HResultError(E_INVALIDARG) naming the line it cannot take.
    static StandInScript parse(std::string_view text);

    // Journals one call of the operation and counts it; the scripted failure of that call, else S_OK.
    HRESULT call(std::string_view operation);
    // The status the last counted call of the operation answers: its scripted one, else actual.
    LONG status(std::string_view operation, LONG actual) const;
    // The scripted converter list; empty when the generation's own list applies.
    const std::vector<ScriptedConverter>& converters() const { return m_converters; }
    // The scripted answer of the options dialog; nothing when a user answers it.
    const std::optional<OptionsAnswer>& optionsAnswer() const { return m_options; }

private:
    std::vector<ScriptedConverter> m_converters;
    std::map<std::string, std::map<int, LONG>, std::less<>> m_statuses;
    std::map<std::string, std::map<int, HRESULT>, std::less<>> m_failures;
    std::map<std::string, int, std::less<>> m_calls;
    std::string m_journal;
    std::optional<OptionsAnswer> m_options;
};

} // namespace kf::omnipage
