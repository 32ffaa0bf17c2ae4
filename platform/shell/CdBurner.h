#pragma once
// Writing staged files to a CD through xorriso (libburn). Files wait in the staging folder until a burn
// has written them and read them back; a failed burn keeps every staged file.
#include "platform/core/HResult.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::shell {

// The folder where files wait for the next burn: "<user application data>/CD Burning", created.
// Throws HResultError when it cannot be made.
std::filesystem::path cdStagingFolder();

// The drive a burn writes to: KEYFOLD_CD_RECORDER when set (for example "stdio:/tmp/disc.iso"), else the
// first drive that /proc/sys/dev/cdrom/info lists as able to write CD-R ("/dev/sr0"). No device is opened.
std::optional<std::string> recorderAddress();
// The drives of a /proc/sys/dev/cdrom/info text that can write CD-R, as device paths in its order.
std::vector<std::string> recordableDrives(std::string_view cdromInfo);

// Burns everything in the staging folder to address as a new session (Joliet names), reads the disc back
// and removes from staging exactly the files found on it. S_OK also when nothing is staged; E_FAIL (every
// file kept) when xorriso fails; the outcome is logged either way.
HRESULT burnStagedFiles(const std::string& address);

// The paths of an "xorriso -find" listing ("'/a b.pdf'" per line, with shell-style quoting), without
// their quotes.
std::vector<std::string> parseFindListing(std::string_view listing);

} // namespace kf::shell
