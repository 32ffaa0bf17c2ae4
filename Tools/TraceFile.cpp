/*
 * Appends the given text to one fixed file, whose path is worked out at each call.
 */
#include "Tools/TraceFile.h"

#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"

namespace kf::tools {

void appendTraceLine(std::string_view line)
{
    kf::core::appendToPrivateFile(kf::core::folderPath(kf::core::Folder::Logs) / "Trace" / "Trace.log", line);
}

} // namespace kf::tools
