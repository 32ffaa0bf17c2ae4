#pragma once
// The update server's version list: which components it offers, where their packages are, and how to
// check them. The list travels with an Ed25519 signature of its exact bytes (the list's address plus
// ".sig") and is used only when that signature verifies with the key shipped in the installation.
//
// Format (UTF-8): the first line is "KeyfoldUpdates 2"; then the list's own lines "Sequence=<n>" (a
// number from 1 that every newer list raises) and "Expires=<YYYY-MM-DDTHH:MM:SSZ>" (UTC); then per
// component a block opened by a line
// "[id]" and holding "Name=value" lines: Title, Type (an IsInstalled type, 1 to 4), Check (the template
// or package IsInstalled checks), Version, Url (https), Size (bytes), Sha256 (64 hex digits) and Package
// (the Debian package name). Blank lines are allowed. Any malformed, unknown or repeated line or block
// refuses the whole list.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::updates {

struct UpdateEntry {
    std::string id;
    std::string title;
    int type = 0;
    std::string check;
    std::string version;
    std::string url;
    std::uint64_t size = 0;
    std::string sha256; // lower-case hex
    std::string package;
};

struct UpdateList {
    static constexpr std::size_t kMaxBytes = 1024 * 1024;
    static constexpr std::size_t kMaxEntries = 1000;

    std::uint32_t sequence = 0;  // raised by every newer list
    std::int64_t expires = 0;    // seconds since 1970 (UTC) from which the list is no longer used
    std::vector<UpdateEntry> entries;

    // The entry whose Url is exactly url, or null.
    const UpdateEntry* findByUrl(std::string_view url) const;
};

// The list in text, or nothing with *error saying why.
std::optional<UpdateList> parseUpdateList(std::string_view text, std::string* error = nullptr);
// The list when signature verifies text with publicKeyPem and text parses; nothing otherwise.
std::optional<UpdateList> verifiedUpdateList(std::string_view text, std::string_view signature, std::string_view publicKeyPem,
                                             std::string* error = nullptr);

// Whether a verified list may be used at nowSeconds by someone who last used the list of newestSeen
// (0: none yet): refused when it has expired or is older than that one, so that an old list replayed
// cannot hide newer updates. False with *error saying why.
bool isCurrentList(const UpdateList& list, std::int64_t nowSeconds, std::uint32_t newestSeen, std::string* error = nullptr);

// The installation's settings for online updates, which the package installs in the machine's store
// (HKEY_LOCAL_MACHINE, the product's "OnLineUpdates" key): the list's address (ListUrl) and the public
// key lists must be signed with (UpdateKey, PEM). "" when not installed; no key refuses every list.
std::string installedUpdateKey();
std::string installedListUrl();
// The address of a list's signature: ".sig" added to the path, before any query.
std::string signatureUrl(std::string_view listUrl);

} // namespace kf::updates
