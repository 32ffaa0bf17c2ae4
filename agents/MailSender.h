#pragma once
// MailSender: hands the files of a job to the user's own mail program (through the desktop's mail tool),
// which opens a new message with the files attached; records the hand-off in the link log under "Email"
// and starts the log viewer when it did not succeed.
#include <string>
#include <vector>

namespace kf::agents {

// The files named by the command line's arguments: one path per argument. A single argument that names
// no existing file is an older list of paths joined by commas: it is split there, and empty entries go.
std::vector<std::string> mailSenderFiles(const std::vector<std::string>& arguments);

// The whole program: arguments without the program's own name. Answers the exit status: 0 when the files
// were handed over (or there were none), 1 otherwise.
int runMailSender(const std::vector<std::string>& arguments);

} // namespace kf::agents
