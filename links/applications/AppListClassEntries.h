#pragma once
// The class-table rows of the two application list pages, for the modules that register them: the image
// link's module registers LinkProperties, the text link's module DoucmentLinkProperties.
#include "links/applications/AppListIds.h"
#include "links/applications/AppListPage.h"
#include "platform/com/Module.h"

namespace kf::applications {

inline constexpr kf::com::ClassEntry kLinkPropertiesEntry{
    .clsid = CLSID_LinkProperties, .progId = "LinkFrameWork.LinkProperties.1",
    .versionIndependentProgId = "LinkFrameWork.LinkProperties", .description = "LinkProperties Class",
    .threadingModel = "Apartment", .create = &CLinkProperties::createInstance, .programmable = true};

inline constexpr kf::com::ClassEntry kDocumentLinkPropertiesEntry{
    .clsid = CLSID_DoucmentLinkProperties, .progId = "PictavoXp.DocProperties.1",
    .versionIndependentProgId = "PictavoXp.DocProperties", .description = "MWXP DocumentLink Properties",
    .threadingModel = "Apartment", .create = &CDocumentLinkProperties::createInstance, .programmable = true};

} // namespace kf::applications
