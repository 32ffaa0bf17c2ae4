/*
 * Lets ILucentaWrapper be called in another process: each proxy method hands its arguments to
 * invoke together with the descriptor of that call, and the registration ties interface, proxy and
 * descriptors together under the interface's name.
 */
#include "interfaces/LucentaWrapperRemoting.h"

#include "interfaces/ILucentaWrapper.h"
#include "platform/ipc/Remoting.h"

namespace kf::lucenta {
namespace {

using kf::ipc::Method;
using kf::ipc::Wait;

// A page may take the engine long: processing waits as long as it takes.
const Method<&ILucentaWrapper::ProcessImage> kProcessImage{"ProcessImage", {}, Wait::Long};
// Gives no wait of its own, so Method's default applies.
const Method<&ILucentaWrapper::IsEngineInstalled> kIsEngineInstalled{"IsEngineInstalled"};

class LucentaWrapperProxy final : public kf::ipc::Proxy<ILucentaWrapper> {
public:
    using Proxy::Proxy;
    HRESULT ProcessImage(const BSTR& inputFile, const BSTR& outputFile, const BSTR& vendorId, const BSTR& productId,
                         const BSTR& settings, LONG grayLevel) override
    {
        return invoke(kProcessImage, inputFile, outputFile, vendorId, productId, settings, grayLevel);
    }
    HRESULT IsEngineInstalled() override { return invoke(kIsEngineInstalled); }
};

} // namespace

void registerLucentaWrapperRemoting()
{
    // The list holds the same descriptors the proxy invokes with; a new method needs its
    // descriptor in both places.
    kf::ipc::registerInterface<ILucentaWrapper, LucentaWrapperProxy>("ILucentaWrapper",
                                                                     {&kProcessImage, &kIsEngineInstalled});
}

} // namespace kf::lucenta
