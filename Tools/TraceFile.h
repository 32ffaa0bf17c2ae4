#pragma once
// The tools' trace file, "Trace/Trace.log" in the logs folder. A line is written only when the Trace
// folder exists (it is never created): tracing is switched on by making the folder.
#include <string_view>

namespace kf::tools {

// Appends line as it stands. The file is opened O_APPEND|O_NOFOLLOW and created 0600, so a symbolic link
// planted at its name is not followed; a line that cannot be written is dropped.
void appendTraceLine(std::string_view line);

} // namespace kf::tools
