#pragma once
// The version check of the SMTP link: the link refuses to run inside a host program whose file version
// is too old for it.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kf::links {

// A program's file version, four parts ("4.6.912.4240").
struct HostVersion {
    std::array<std::uint16_t, 4> parts{};

    // The version of program; nullopt when it carries none. Our programs carry no version resource.
    static std::optional<HostVersion> of(const std::filesystem::path& program);
    std::string text() const;
};

// Whether the link may run in a host of this version: a host without a version passes; one whose third
// and fourth parts, as one unsigned 32-bit number, are at most 7.0 is refused with the version warning
// box (no owner, OK) naming the link.
bool CheckHostVersion(const std::optional<HostVersion>& version, std::string_view linkName);

// The check for the running program: false without a box when its path cannot be read.
bool CheckRunningHostVersion();

} // namespace kf::links
