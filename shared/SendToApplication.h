#pragma once
// The application a send-to-application destination hands its files to: the "sta_appPath" value of the
// link's settings (the configuration's own link settings when it names them, else the link's global ones).
#include <optional>
#include <string>

namespace kf::shared {

// The class id of the send-to-application link component, as it appears in a link signature.
constexpr const char* kSendToApplicationLinkClsid = "{4481AF30-BB1B-4B7D-ABF2-ABE43741BEDB}";

// The application's path, read from HKEY_CURRENT_USER: below customProfilePath + "\" + linkConfig when
// linkConfig is not empty, else below the link's global settings key. Nothing when the key or the value is
// missing, is no text, or is longer than 259 bytes. The path is only read: nothing here starts it.
std::optional<std::string> SendToApplicationPath(const std::string& linkConfig, const std::string& customProfilePath);

} // namespace kf::shared
