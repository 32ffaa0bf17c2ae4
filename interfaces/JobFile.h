#pragma once
// JobFile: the text file by which a link hands one transfer to an agent or an application. Bytes as
// given, one LF after every line, the last included:
//   upload          configuration key, then one file path a line
//   counted upload  configuration key, the path count, the same count again, then the paths
//   application     the paths only
// The configuration key is the registry path of the invocation's link profile below HKEY_CURRENT_USER
// ("Software\Trevalon\Keyfold 4.0\LinkProfiles\<name>"), or empty. A job file never holds a password:
// the agent reads the enciphered one from that key.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kf::links {

enum class JobFileLayout { Upload, CountedUpload, Application };

struct JobFileContent {
    std::string key;                 // line 1 of the upload layouts; empty when the invocation has no link profile
    std::vector<std::string> files;  // the file paths, in the order of the job's document list
    std::uint64_t declaredCount = 0; // counted upload, as read: the count on line 2 (may differ from files.size())
};

class JobFile {
public:
    static constexpr std::uint64_t kMaxBytes = 16u << 20;
    static constexpr std::size_t kMaxLineBytes = 4095;

    // True for the empty key and for "Software\Trevalon\Keyfold 4.0\LinkProfiles\<name>" (the prefix in
    // any letter case), where name is one key name: not empty, no "\", no control character.
    static bool isConfigurationKey(std::string_view key);
    // The configuration key of a link profile below the settings store's link profiles path. Throws
    // HResultError(E_INVALIDARG) when profile is not one key name.
    static std::string configurationKey(std::string_view linkProfilesPath, std::string_view profile);

    // The bytes of a job file. Throws HResultError(E_INVALIDARG) when the key is not a configuration key,
    // or a path is empty, longer than kMaxLineBytes, or holds LF or NUL: nothing a reader would refuse or
    // read as another line is ever written.
    static std::string format(JobFileLayout layout, const JobFileContent& content);

    // Writes a new job file "<prefix><random>.tmp" in the user's private temporary folder (0700): the
    // name is claimed with O_EXCL and mode 0600, and the content replaces it whole, flushed, before the
    // path is answered. On any failure (HResultError) no file of this call is left.
    static std::filesystem::path write(std::string_view prefix, JobFileLayout layout, const JobFileContent& content);

    // Reads a job file handed over by another process. Throws HResultError: E_ACCESSDENIED when it is
    // not a regular file of this user's closed to other writers; HRESULT_FROM_WIN32(ERROR_INVALID_DATA)
    // when it is larger than kMaxBytes, has a line longer than kMaxLineBytes, a NUL byte, no LF at its
    // end, a count that is not decimal, or a line 1 that is not a configuration key. Each refusal is
    // logged with the file's name and the rule; the file is never changed or deleted.
    static JobFileContent read(const std::filesystem::path& file, JobFileLayout layout);
};

} // namespace kf::links
