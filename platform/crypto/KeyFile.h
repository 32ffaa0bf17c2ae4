#pragma once
// Secret keys kept in files of their own: exactly kAesKeyBytes bytes, mode 0600, owned by this user, in a
// folder of this user's with mode 0700. A file that is anything else is refused and left as it is.
#include "platform/crypto/AesGcm.h"

#include <filesystem>

namespace kf::crypto {

// The key in file. Throws HResultError: HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when there is none;
// E_ACCESSDENIED when the file or its folder is not as above (a link, another owner, another mode or
// size), logged with the file's name and the rule it broke.
AesKey readKeyFile(const std::filesystem::path& file);

// The key in file, made from random bytes when there is none. The folder is created (0700) when missing.
// A new key appears under its name complete and flushed; when several processes race, the first key to
// land wins and every one of them answers it. Throws HResultError as readKeyFile.
AesKey createKeyFile(const std::filesystem::path& file);

} // namespace kf::crypto
