// The Documents plug-in module: the text application link's properties page.
#include "links/applications/AppListClassEntries.h"
#include "platform/com/Module.h"

namespace {

constexpr kf::com::ClassEntry kClasses[] = {kf::applications::kDocumentLinkPropertiesEntry};
constexpr kf::com::ServerTable kServer{.classes = kClasses};

} // namespace

KF_COM_MODULE(kServer)
