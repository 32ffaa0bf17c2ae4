#pragma once
// The class-table rows of the two application list pages, for the modules that register them: the image
// link's module registers LinkProperties, the text link's module DoucmentLinkProperties.
#include "links/applications/AppListPage.h"
#include "platform/com/Module.h"

namespace kf::applications {

inline constexpr CLSID CLSID_LinkProperties = makeGuid("3D4C0CB6-DB9D-4E30-B4A3-0703466B31B8");
inline constexpr CLSID CLSID_DoucmentLinkProperties = makeGuid("F0FA4E13-0F68-4D9B-8D8A-2FED5199E794");

inline constexpr kf::com::ClassEntry kLinkPropertiesEntry{
    .clsid = CLSID_LinkProperties, .progId = "LinkFrameWork.LinkProperties.1",
    .versionIndependentProgId = "LinkFrameWork.LinkProperties", .description = "LinkProperties Class",
    .threadingModel = "Apartment", .create = &CLinkProperties::createInstance, .programmable = true};

inline constexpr kf::com::ClassEntry kDocumentLinkPropertiesEntry{
    .clsid = CLSID_DoucmentLinkProperties, .progId = "PictavoXp.DocProperties.1",
    .versionIndependentProgId = "PictavoXp.DocProperties", .description = "MWXP DocumentLink Properties",
    .threadingModel = "Apartment", .create = &CDocumentLinkProperties::createInstance, .programmable = true};

} // namespace kf::applications
