// MailSender: opens a new message of the user's mail program with the files of the command line attached.
#include "agents/MailSender.h"

int main(int argc, char** argv)
{
    return kf::agents::runMailSender(std::vector<std::string>(argv + 1, argv + argc));
}
