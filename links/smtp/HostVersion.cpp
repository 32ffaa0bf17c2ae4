#include "links/smtp/HostVersion.h"

#include "platform/ui/MessageBox.h"

#include <cstdio>

namespace kf::links {

std::optional<HostVersion> HostVersion::of(const std::filesystem::path&)
{
    // Linux programs have no version resource, and ours add none: every host passes.
    return std::nullopt;
}

std::string HostVersion::text() const
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%d.%d.%d.%d", parts[0], parts[1], parts[2], parts[3]);
    return buffer;
}

bool CheckHostVersion(const std::optional<HostVersion>& version, std::string_view linkName)
{
    if (!version) return true;
    // Only the low double word counts: third part in its high half, fourth in its low half.
    const std::uint32_t low = (std::uint32_t{version->parts[2]} << 16) | version->parts[3];
    if (low > 0x00070000u) return true;
    const std::string name(linkName), text = version->text();
    kf::ui::messageBox(kf::ui::Window(),
                       name + " - This LinkBroker Version (" + text + ") is too old to run this link. Please update Keyfold before using this link.",
                       "Trevalon Keyfold 4.0 - " + name + " - Version Warning (" + text + ")", kf::ui::MB_OK);
    return false;
}

bool CheckRunningHostVersion()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || program.empty()) return false;
    return CheckHostVersion(HostVersion::of(program), "SMTP Link");
}

} // namespace kf::links
