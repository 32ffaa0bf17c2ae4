// Every SANE call of the layer tests sees only the test backend, set up as data/sane says. Set before
// any test starts SANE, which reads its configuration once.
#include <cstdlib>
#include <filesystem>

namespace {

const bool kSaneConfigured = [] {
    const char* data = std::getenv("KF_TEST_DATA"); // unset while ctest only lists the tests
    if (data) ::setenv("SANE_CONFIG_DIR", (std::filesystem::path(data) / "sane").c_str(), 1);
    return data != nullptr;
}();

} // namespace
