#include "links/viewer/ViewerLink.h"

#include "links/viewer/OpenDocuments.h"

namespace kf::links {

HRESULT ViewerLinkTraits::transfer(LinkTransfer& transfer)
{
    // One opener for the whole job: each type's default program is asked once.
    kf::viewer::DocumentOpener opener;
    return kf::viewer::openDocuments(opener, transfer.files, [&transfer](std::string_view line) { transfer.logLine(line); });
}

} // namespace kf::links
