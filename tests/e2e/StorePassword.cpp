// The stored text of a link password, for the end-to-end tests that write a link's settings into a world of
// their own: run in that world's environment, it seals the password under that world's user key.
//
// Usage: kf_e2e_store_password PASSWORD   (prints the text to store as the link's password value)
#include "shared/StoredPassword.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: kf_e2e_store_password PASSWORD\n";
        return 2;
    }
    try {
        std::cout << kf::agents::EncipherPassword(argv[1]) << '\n';
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "kf_e2e_store_password: " << error.what() << '\n';
        return 1;
    }
}
