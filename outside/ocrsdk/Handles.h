#pragma once
// What the opaque handles of the engine interface stand for.
#include "outside/ocrsdk/Engine.h"
#include "outside/ocrsdk/EngineSettings.h"

#include <algorithm>
#include <cstring>
#include <string>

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

// Copies text into a caller's buffer of size bytes, cut to fit with a terminating zero.
inline void copyText(const std::string& text, char* out, std::int32_t size)
{
    if (!out || size <= 0) return;
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

inline void require(bool condition, const char* what)
{
    if (!condition) throw EngineError(REC_ERR_PARAMETER, what);
}

} // namespace kf::ocrsdk
