// PresetFreezer: switches profile locking on (1) or off (0) for every user, run by root.
//   PresetFreezer <Switch> [/F<formats>] [/L<links>] [/P<scanner profile>]
// Switching on unregisters the folder command, can replace a scanner model's profiles by the custom
// profile of the current folder (deleting every user's keys of that model), records the allowed formats
// and links in the machine's settings, turns the image enhancement off and restarts the device service of
// each logged-in user. Switching off reverses each step.
//
// Exit codes: 0 done or the usage asked for with "?"; 1 incorrect parameters (no Switch, an unknown one,
// more than four arguments, an argument after the Switch that is no option, an unusable /P name), shown
// with the usage; 2 installation or profile failure; 3 registry failure; 4 restart failure.
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/registry/Registry.h"
#include "platform/service/ServiceControl.h"
#include "platform/shell/Run.h"
#include "settings/ProductKey.h"
#include "Tools/ProfileText.h"
#include "Tools/UserKeys.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kf::registry::Key;

constexpr int kDone = 0;
constexpr int kIncorrectParameters = 1;
constexpr int kProfileFailure = 2;
constexpr int kRegistryFailure = 3;
constexpr int kRestartFailure = 4;

constexpr const char* kCustomProfile = "GenericProfile_Custom.kf";

void print(const std::string& text) { std::fputs(text.c_str(), stdout); }

void printUsage()
{
    print("Usage:  PresetFreezer <Switch> [Optional Parameters]\n\n"
          "Switch\n"
          "  0 = disable profile locking\n"
          "  1 = enable profile locking\n\n"
          "Optional Parameters\n"
          "  /F<File format extension to support>\n"
          "    example: /F\"PDF,BMP,JPG\"\n\n"
          "  /L<Destination/links to support>\n"
          "    example: /L\"Transfer To Storage,Acrobat Reader\"\n\n"
          "  /P<Scanner profile to lock>\n"
          "    example: /P\"Brenholt Quarnell 3115\"\n\n"
          "There should be no space between the option flag and the parameter.\n");
}

struct Options {
    std::optional<std::string> formats, links, profile;
};

// The first occurrence of each option among the three places after the Switch.
Options readOptions(const std::vector<std::string>& arguments)
{
    Options options;
    for (std::size_t i = 2; i < arguments.size() && i <= 4; ++i) {
        const std::string& a = arguments[i];
        if (a.size() < 2 || a[0] != '/') continue;
        const char flag = static_cast<char>(a[1] | 0x20);
        std::optional<std::string>* slot = flag == 'f' ? &options.formats : flag == 'l' ? &options.links : flag == 'p' ? &options.profile : nullptr;
        if (slot && !*slot) *slot = a.substr(2);
    }
    return options;
}

// Whether every argument after the Switch is one of the options /F, /L and /P (in either case).
bool hasOnlyKnownOptions(const std::vector<std::string>& arguments)
{
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a.size() < 2 || a[0] != '/') return false;
        const char flag = static_cast<char>(a[1] | 0x20);
        if (flag != 'f' && flag != 'l' && flag != 'p') return false;
    }
    return true;
}

// The model name: lower case, cut before "_custom.kf" when that follows its first character.
std::string normaliseProfile(const std::string& value)
{
    std::string name = kf::core::toLower(value);
    const auto at = name.find("_custom.kf", 1);
    if (at != std::string::npos) name.resize(at);
    return name;
}

// A model name builds file names and a key pattern: it must stay one plain name.
bool isSafeModelName(const std::string& name)
{
    if (name.empty() || name.size() > 255 || name == "." || name.find("..") != std::string::npos) return false;
    for (const char c : name)
        if (c == '/' || c == '\\' || c == '*' || c == '?' || c == '[' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

// The model's profile files, matched without regard to case: "<name>*.kf".
std::vector<fs::path> modelProfiles(const fs::path& folder, const std::string& model)
{
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = kf::core::toLower(entry.path().filename().string());
        if (entry.is_regular_file() && name.starts_with(model) && name.ends_with(".kf")) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::optional<fs::path> defaultProfile(const fs::path& folder, const std::string& model)
{
    for (const auto& file : modelProfiles(folder, model))
        if (kf::core::toLower(file.filename().string()) == model + ".kf") return file;
    return std::nullopt;
}

void copyIfMissing(const fs::path& from, const fs::path& to)
{
    if (fs::exists(to)) return;  // the copy made first stays
    kf::core::writeFileAtomically(to, kf::core::readFile(from));
}

bool changeFolderVerbRegistration(bool registered)
{
    const fs::path programs = kf::core::folderPath(kf::core::Folder::InstallPrograms);
    std::vector<std::string> argv{(programs / "kfregsvr").string()};
    if (!registered) argv.push_back("-u");
    argv.push_back((programs / "FolderVerb.so").string());
    kf::shell::RunResult result;
    return SUCCEEDED(kf::shell::runAndCapture(argv, &result)) && result.exitCode == 0;
}

// A store whose keys could not be deleted ends the run: the profiles then would not match what is stored.
int checkKeysDeleted(const kf::tools::UserKeysResult& keys)
{
    if (!keys.unchanged.empty()) {
        print("Scanner registry profile could not be changed in:\n");
        for (const auto& store : keys.unchanged) print("  " + store + "\n");
        return kProfileFailure;
    }
    if (keys.deleted == 0) {
        print("Scanner registry profile not found.\n");
        return kProfileFailure;
    }
    return kDone;
}

int enableProfiles(const fs::path& profiles, const std::string& model, bool& changed)
{
    const fs::path custom = fs::current_path() / kCustomProfile;
    if (!fs::exists(custom)) {
        print("Custom profile not found: " + std::string(kCustomProfile) + "\n");
        return kProfileFailure;
    }
    const auto scanner = defaultProfile(profiles, model);
    if (!scanner) {
        print("Scanner profile not found: " + (profiles / (model + ".kf")).string() + "\n");
        return kProfileFailure;
    }
    const auto keys = kf::tools::deleteModelKeysOfAllUsers(model);
    if (const int failure = checkKeysDeleted(keys); failure != kDone) return failure;
    try {
        const fs::path save = profiles / "Save";
        fs::create_directories(save);
        copyIfMissing(*scanner, save / (model + "_Save.kf"));
        const fs::path common = profiles / "Keyfold.kf4";
        if (fs::exists(common)) {
            copyIfMissing(common, save / "Keyfold_Save.kf4");
            if (const auto cut = kf::tools::textBeforeScanProfiles(kf::tools::readProfileText(common)))
                kf::tools::replaceProfileText(common, *cut);
        }
        const std::string source = kf::tools::readProfileText(custom);
        for (const auto& file : modelProfiles(profiles, model)) {
            const auto rewritten = kf::tools::rewriteFromCustomProfile(source, kf::tools::readProfileText(file));
            if (!rewritten) throw std::runtime_error("the custom profile lacks what the rewrite needs");
            kf::tools::replaceProfileText(file, *rewritten);
        }
    } catch (const std::exception&) {
        print("Failed to copy custom profile.\n");
        return kProfileFailure;
    }
    print("Custom profile installed.\n");
    changed = true;
    return kDone;
}

int disableProfiles(const fs::path& profiles, const std::string& model, bool& changed)
{
    const fs::path savedScanner = profiles / "Save" / (model + "_Save.kf");
    const fs::path savedCommon = profiles / "Save" / "Keyfold_Save.kf4";
    if (!fs::exists(savedScanner) || !fs::exists(savedCommon)) {
        print("Original scanner profile not found: " + savedScanner.string() + "\n");
        return kProfileFailure;
    }
    const auto keys = kf::tools::deleteModelKeysOfAllUsers(model);
    if (const int failure = checkKeysDeleted(keys); failure != kDone) return failure;
    try {
        const std::string scanner = kf::core::readFile(savedScanner);
        for (const auto& file : modelProfiles(profiles, model)) kf::tools::replaceProfileText(file, scanner);
        kf::tools::replaceProfileText(profiles / "Keyfold.kf4", kf::core::readFile(savedCommon));
    } catch (const std::exception&) {
        print("Failed to copy custom profile.\n");
        return kProfileFailure;
    }
    print("Original profile restored.\n");
    changed = true;
    return kDone;
}

int registryStep(bool enable, const Options& options, bool& changed)
{
    try {
        Key product = Key::create(HKEY_LOCAL_MACHINE, kf::settings::kProductKey);
        Key global = Key::create(product.handle(), "Global");
        Key::create(global.handle(), "LucentaEngine").writeDword("UsagePreference", enable ? 0 : 1);
        changed = true;
        Key locking = Key::create(global.handle(), "ProfileLocking");
        locking.writeDword("Enabled", enable ? 1 : 0);
        print(std::string("Profile locking is now ") + (enable ? "enabled" : "disabled") + ".\n");
        if (!enable) return kDone;
        const bool hasFormats = options.formats && !options.formats->empty();
        const std::string formats = hasFormats ? kf::core::toUpper(*options.formats) : "PDF";
        locking.writeString("SupportNativeExt", formats);
        print(hasFormats ? "Supported file format: " + formats + "\n" : "No file format specified; defaulting to PDF.\n");
        if (options.links && !options.links->empty()) {
            locking.writeString("SupportedLinks", *options.links);
            print("Supported destination/link: " + *options.links + "\n");
        } else {
            locking.deleteValue("SupportedLinks");
            print("No destination/link specified; defaulting to ALL.\n");
        }
    } catch (const std::exception&) {
        print("Failed to create Keyfold 4.0 profile locking key.\n");
        return kRegistryFailure;
    }
    return kDone;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv, argv + argc);
    print("\n");
    // Without a Switch nothing was asked for: the usage, and a failure for a script that forgot it.
    if (arguments.size() < 2) {
        printUsage();
        return kIncorrectParameters;
    }
    const std::string& choice = arguments[1];
    const auto incorrect = [] {
        print("Incorrect parameters.\n\n");
        printUsage();
        return kIncorrectParameters;
    };
    if (arguments.size() > 5 || (choice != "0" && choice != "1" && choice != "?") || !hasOnlyKnownOptions(arguments))
        return incorrect();
    if (choice == "?") {
        printUsage();
        return kDone;
    }
    const Options options = readOptions(arguments);
    std::string model;
    if (options.profile) {
        model = normaliseProfile(*options.profile);
        if (!isSafeModelName(model)) return incorrect();
    }
    const bool enable = choice == "1";

    const fs::path profiles = kf::core::folderPath(kf::core::Folder::Profiles);
    std::error_code error;
    if (!fs::is_directory(profiles, error)) {
        print("Keyfold install not found.\n");
        return kProfileFailure;
    }
    if (!changeFolderVerbRegistration(!enable))
        std::fprintf(stderr, "PresetFreezer: the folder command's registration was not changed\n");

    bool changed = false;
    if (!model.empty()) {
        const int result = enable ? enableProfiles(profiles, model, changed) : disableProfiles(profiles, model, changed);
        if (result != kDone) return result;
    }
    int status = registryStep(enable, options, changed);
    if (changed) {
        print("\nRestarting the Keyfold service...");
        std::fflush(stdout);
        // Below KEYFOLD_ROOT the one store is the caller's, and so is the one service to restart.
        const kf::service::ServiceControl service("keyfold4-monitor.service");
        bool restarted = false;
        if (kf::core::keyfoldRoot().empty()) {
            restarted = service.restartForLoggedInUsers();
        } else {
            const bool stopped = service.stop();
            restarted = service.start() && stopped;
        }
        print(" Done!\n");
        if (!restarted && status == kDone) status = kRestartFailure;
    }
    return status;
}
