// kfStubAgent: an agent that only records how it was started, for the framework tests. It writes
// "<KF_STUB_RECORDS>/<job file name>.record" with its argument vector, its user, the job file's bytes
// (hex), mode and owner, its folder's mode, and whether the password of the job's link profile
// (sp_Password) deciphered to KF_STUB_PASSWORD. It never writes the password itself.
#include "interfaces/JobFile.h"
#include "platform/core/Files.h"
#include "platform/registry/Registry.h"
#include "shared/StoredPassword.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string hex(std::string_view bytes)
{
    static const char* const kDigits = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

std::string octal(unsigned mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "%o", mode & 07777);
    return text;
}

std::string passwordOutcome(const fs::path& jobFile)
{
    try {
        const char* layout = std::getenv("KF_STUB_LAYOUT");
        const auto content = kf::links::JobFile::read(
            jobFile, layout && std::string(layout) == "application" ? kf::links::JobFileLayout::Application : kf::links::JobFileLayout::Upload);
        if (content.key.empty()) return "no key";
        const auto key = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, content.key);
        const auto stored = key ? key->readString("sp_Password") : std::nullopt;
        if (!stored) return "no password";
        const char* expected = std::getenv("KF_STUB_PASSWORD");
        return expected && kf::agents::DecipherPassword(*stored) == expected ? "matched" : "mismatched";
    } catch (const std::exception&) {
        return "refused";
    }
}

} // namespace

int main(int argc, char** argv)
{
    const char* records = std::getenv("KF_STUB_RECORDS");
    if (!records || argc < 1) return 2;
    std::string record = "argc=" + std::to_string(argc) + "\n";
    for (int i = 0; i < argc; ++i) record += "arg" + std::to_string(i) + "=" + argv[i] + "\n";
    record += "uid=" + std::to_string(::getuid()) + "\n";
    fs::path name = "no-job-file";
    if (argc >= 2) {
        const fs::path jobFile = argv[1];
        name = jobFile.filename();
        struct stat st{};
        if (::lstat(jobFile.c_str(), &st) == 0) {
            record += "mode=" + octal(st.st_mode) + "\nowner=" + std::to_string(st.st_uid) + "\n";
            try {
                record += "bytes=" + hex(kf::core::readFile(jobFile)) + "\n";
            } catch (const std::exception&) {
                record += "bytes=unreadable\n";
            }
        }
        if (::stat(jobFile.parent_path().c_str(), &st) == 0) record += "folderMode=" + octal(st.st_mode) + "\n";
        record += "password=" + passwordOutcome(jobFile) + "\n";
    }
    kf::core::writeFileAtomically(fs::path(records) / (name.string() + ".record"), record);
    return 0;
}
