#include "platform/shell/MailHandOff.h"

namespace kf::shell {

namespace {
constexpr const char* kTool = "xdg-email";
}

bool hasMailHandOff() { return findProgram(kTool).has_value(); }

HRESULT composeMail(std::string_view subject, const std::vector<std::filesystem::path>& attachments, RunResult* result)
{
    if (!result) return E_POINTER;
    // Without --utf8 the tool converts names through iconv from the locale's charset, which fails for
    // UTF-8 names under the C locale.
    std::vector<std::string> argv{kTool, "--utf8", "--subject", std::string(subject)};
    for (const auto& file : attachments) {
        argv.emplace_back("--attach");
        argv.push_back(file.string());
    }
    return runAndCapture(argv, result);
}

} // namespace kf::shell
