#pragma once
// What one framework link is: its name and file types, where its settings live, which agent it starts,
// its strings, icon, pages and type word. A link module states these as a traits type; LinkBase reads
// them through describeLink<Traits>().
#include "interfaces/JobFile.h"
#include "platform/core/Guid.h"
#include "platform/core/Types.h"

#include <cstdint>
#include <string>

namespace kf::links {

// Current links hand the transfer to an agent and leave the log to it; older ones keep a job log of
// their own around the transfer and open the log viewer when it fails.
enum class LinkVariant { Current, Older };

struct LinkTransfer;

struct LinkDescription {
    std::string name;           // as the broker shows it; also the job log's link name
    std::string extensions;     // native file types, comma list ("PDF,TIF,JPG")
    std::string subkey;         // the settings subkey below the broker's container, with its leading "\"
    std::string agent;          // the agent's file name in the "Links" folder of the programs
    std::string jobFilePrefix;  // "kfSP_", "kfSFTP_", "kf_"
    JobFileLayout jobFileLayout = JobFileLayout::Upload;
    std::string resourceModule; // the module whose string table and pictures the link uses
    unsigned icon = 0;          // picture id of the icon; 0 when the link has none
    unsigned agentNotFoundText = 0;    // string ids of the box shown when the agent is missing
    unsigned agentNotFoundCaption = 0;
    ULONG typeFlags = 0;        // the type word: kind in the low 28 bits, 0x10000000 for preferences
    CLSID propertiesPage{};     // null when the link has no such page
    CLSID configurationPage{};
    LinkVariant variant = LinkVariant::Current;
    // Current variant: whether the link keeps LogLocation in its settings key (a traits type without
    // keepsLogLocation keeps it).
    bool keepsLogLocation = true;
    // Files larger than this many bytes are left out of a transfer, each logged with string tooBigText;
    // a transfer left without a file then fails (E_FAIL) and starts nothing. 0: no limit.
    std::uint64_t maxFileBytes = 0;
    unsigned tooBigText = 0;
    // The link's own transfer, run in place of the job file and the agent start (see LinkTransfer.h).
    // Null: the link hands the job to its agent.
    HRESULT (*transfer)(LinkTransfer&) = nullptr;
    // Older variant: the texts of its job log.
    std::string logHelperText;
    std::string successText;
    std::string failureText;
};

// The description a traits type states (see LinkBase.h for the members it must have).
template <typename Traits> constexpr bool keepsLogLocation()
{
    if constexpr (requires { Traits::keepsLogLocation; }) return Traits::keepsLogLocation;
    else return true;
}

template <typename Traits> constexpr std::uint64_t maxFileBytes()
{
    if constexpr (requires { Traits::maxFileBytes; }) return Traits::maxFileBytes;
    else return 0;
}

template <typename Traits> constexpr unsigned tooBigText()
{
    if constexpr (requires { Traits::tooBigText; }) return Traits::tooBigText;
    else return 0;
}

template <typename Traits> constexpr auto transferOf() -> HRESULT (*)(LinkTransfer&)
{
    if constexpr (requires { &Traits::transfer; }) return &Traits::transfer;
    else return nullptr;
}

template <typename Traits> LinkDescription describeLink()
{
    return LinkDescription{
        .name = Traits::name,
        .extensions = Traits::extensions,
        .subkey = Traits::subkey,
        .agent = Traits::agent,
        .jobFilePrefix = Traits::jobFilePrefix,
        .jobFileLayout = Traits::jobFileLayout,
        .resourceModule = Traits::resourceModule,
        .icon = Traits::icon,
        .agentNotFoundText = Traits::agentNotFoundText,
        .agentNotFoundCaption = Traits::agentNotFoundCaption,
        .typeFlags = Traits::typeFlags,
        .propertiesPage = Traits::propertiesPage,
        .configurationPage = Traits::configurationPage,
        .variant = Traits::variant,
        .keepsLogLocation = keepsLogLocation<Traits>(),
        .maxFileBytes = maxFileBytes<Traits>(),
        .tooBigText = tooBigText<Traits>(),
        .transfer = transferOf<Traits>(),
        .logHelperText = Traits::logHelperText,
        .successText = Traits::successText,
        .failureText = Traits::failureText,
    };
}

} // namespace kf::links
