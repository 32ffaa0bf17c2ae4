#pragma once
// What the opaque handles of the engine interface stand for.
#include "outside/ocrsdk/Engine.h"
#include "outside/ocrsdk/EngineSettings.h"

#define KF_OCRSDK_EXPORT extern "C" __attribute__((visibility("default")))
// The OP16 flavour also exports an entry under its name with "A" appended.
#if KF_OCRSDK_A_TWINS
#define KF_OCRSDK_A_TWIN(ret, name, params) \
    extern "C" __attribute__((visibility("default"), alias(#name))) ret name##A params;
#else
#define KF_OCRSDK_A_TWIN(ret, name, params)
#endif

struct RecImageFile {
    kf::ocrsdk::ImageFile file;
};
struct RecPage {
    std::shared_ptr<kf::ocrsdk::EnginePage> page;
};
struct RecDocument {
    kf::ocrsdk::Document document;
};

namespace kf::ocrsdk {

inline const SettingDefinition& definitionOf(HSETTING setting)
{
    if (!setting) throw EngineError(REC_ERR_PARAMETER, "no setting");
    return *reinterpret_cast<const SettingDefinition*>(setting);
}

inline void require(bool condition, const char* what)
{
    if (!condition) throw EngineError(REC_ERR_PARAMETER, what);
}

} // namespace kf::ocrsdk
