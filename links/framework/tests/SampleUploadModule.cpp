// The sample current link as a plug-in module.
#include "links/framework/tests/SampleLinks.h"
#include "platform/com/Module.h"

KF_COM_MODULE(kf::links::LinkModule<kf::links::testing::SampleUploadTraits>::server)
