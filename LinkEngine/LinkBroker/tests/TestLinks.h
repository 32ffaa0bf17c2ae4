#pragma once
// The test link components: classes of the link category driven by one table, each showing one way a
// component can answer. The module is built twice: KfTestLinks and KfTestLinksApart (another folder, other
// class ids). A transfer appends one line per invocation to "<user application data>/transfers.txt":
//   <link name>|<Type>|<Profile or E_NOINTERFACE>|<container>|<document>;<document>...
// and a properties page appends its title to "<user application data>/pages.txt" when its window is made,
// then waits while "<user application data>/pages.hold" exists.
#include "interfaces/IPictavoLink.h"
#include "platform/com/Picture.h"

#include <cstdint>

namespace kf::link::testing {

// Two links with pictures (ids 100 and 102) around one without (101); ends by answering the same id;
// type word 0x1000F009, extensions "pdf,tif", AcceptAll and Image_JPEG; a properties page.
constexpr CLSID CLSID_PictureLinks = makeGuid("7A1C0E10-5D2B-4C3A-9E41-0B6F2D8C1A01");
// GetFirstLink fails: no link, not counted.
constexpr CLSID CLSID_RefusingLinks = makeGuid("7A1C0E10-5D2B-4C3A-9E41-0B6F2D8C1A02");
// Two links (ids 7, 8), ends with E_INVALIDARG past the last; GetPropertiesGUID answers E_NOTIMPL without
// touching the GUID; type word 0xF004; NativeExtensions fails.
constexpr CLSID CLSID_MailLinks = makeGuid("7A1C0E10-5D2B-4C3A-9E41-0B6F2D8C1A03");
// "Transfer to Storage" (id 1) and "Burn to CD" (id 2, answers 0x1003 after staging the documents for the
// CD) and "Failing transfer" (id 3, ExecuteTransfer fails).
constexpr CLSID CLSID_TransferLinks = makeGuid("7A1C0E10-5D2B-4C3A-9E41-0B6F2D8C1A04");
// Bad links: an empty name (listed), a 0 x 0 picture, a null picture, a 4096 x 4096 picture (listed), a
// name of 300 bytes (listed, left out of the cache).
constexpr CLSID CLSID_OddLinks = makeGuid("7A1C0E10-5D2B-4C3A-9E41-0B6F2D8C1A05");
// One link without a picture: lists nothing, yet counts as a component.
constexpr CLSID CLSID_PicturelessLinks = makeGuid("7A1C0E10-5D2B-4C3A-9E41-0B6F2D8C1A07");
// The apart build's one component: one link "Apart" with a properties page.
constexpr CLSID CLSID_ApartLinks = makeGuid("7A1C0E10-5D2B-4C3A-9E41-0B6F2D8C1A06");

constexpr CLSID kPicturePage = makeGuid("7A1C0E10-5D2B-4C3A-9E41-0B6F2D8C1B01");
constexpr CLSID kApartPage = makeGuid("7A1C0E10-5D2B-4C3A-9E41-0B6F2D8C1B06");

// The icon every test link answers: 32 x 32 of one colour made from the link id, the top-left pixel
// transparent (the icon's mask).
inline PictureBits testIcon(ULONG id, LONG side = 32)
{
    const std::uint32_t colour = 0xFF000000u | ((id * 0x9E3779B1u) & 0x00FFFFFFu);
    PictureBits bits{side, side, std::vector<std::uint32_t>(static_cast<std::size_t>(side) * static_cast<std::size_t>(side), colour)};
    if (!bits.pixels.empty()) bits.pixels[0] = 0;
    return bits;
}

} // namespace kf::link::testing
