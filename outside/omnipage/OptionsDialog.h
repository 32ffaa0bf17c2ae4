#pragma once
// The options dialog of the OmniPage stand-in: one page with the engine's recognition language. OK hands a
// changed choice to the engine, which may refuse it (its recognition data is not installed): the dialog then
// shows the engine's reason and stays open. Cancel changes nothing.
#include "platform/ui/Dialog.h"

#include <functional>
#include <string>
#include <vector>

namespace kf::omnipage {

constexpr int IDC_LANGUAGE_LABEL = 1001;
constexpr int IDC_LANGUAGE = 1002;
constexpr int IDC_REFUSAL = 1003;

struct LanguageChoice {
    std::vector<std::string> names;  // the engine's languages, in its order
    int current = -1;                // the first selected one; -1 for none
    // Makes the language at the index the only one; answers the engine's refusal, empty when it took it.
    std::function<std::string(int language)> select;
};

class OptionsDialog final : public kf::ui::Dialog {
public:
    explicit OptionsDialog(LanguageChoice choice);

protected:
    bool onInitDialog() override;
    void onCommand(int id, int code) override;

private:
    LanguageChoice m_choice;
};

} // namespace kf::omnipage
