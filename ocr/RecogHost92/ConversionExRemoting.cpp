#include "ocr/RecogHost92/ConversionExRemoting.h"

#include "ocr/IOCRConversion.h"
#include "platform/ipc/Remoting.h"

namespace kf::ocr {
namespace {

using kf::ipc::Dir;
using kf::ipc::Method;
using kf::ipc::Wait;

const Method<&IOCRConversionEx::LoadEngine> kLoadEngine{"LoadEngine"};
const Method<&IOCRConversionEx::ContinueConversion> kContinueConversion{"ContinueConversion"};
// Starting waits for the engine; finishing waits for the whole document.
const Method<&IOCRConversionEx::StartConversion> kStartConversion{"StartConversion", {}, Wait::Long};
const Method<&IOCRConversionEx::FinishConversion> kFinishConversion{"FinishConversion", {}, Wait::Long};
const Method<&IOCRConversionEx::UnLoadEngine> kUnLoadEngine{"UnLoadEngine"};
const Method<&IOCRConversionEx::GetWaitHint> kGetWaitHint{"GetWaitHint"};
const Method<&IOCRConversionEx::SelectOutputFormat> kSelectOutputFormat{"SelectOutputFormat"};
// The name travels both ways: the host replaces it also when it fails.
const Method<&IOCRConversionEx::GetCapabilities> kGetCapabilities{"GetCapabilities", {Dir::Out, Dir::Out, Dir::InOut}};
const Method<&IOCRConversionEx::ShowOptions> kShowOptions{"ShowOptions", {}, Wait::Long};

class ConversionExProxy final : public kf::ipc::Proxy<IOCRConversionEx> {
public:
    using Proxy::Proxy;
    HRESULT GetTypeInfoCount(std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(std::uint32_t, std::uint32_t, void**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const IID&, void*, std::uint32_t, std::uint32_t, LONG*) override { return E_NOTIMPL; }
    HRESULT Invoke(LONG, const IID&, std::uint32_t, std::uint16_t, void*, void*, void*, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT LoadEngine(LONG hParent, LONG uMsg, LONG hScanBusy) override { return invoke(kLoadEngine, hParent, uMsg, hScanBusy); }
    HRESULT ContinueConversion(const BSTR& FileIn) override { return invoke(kContinueConversion, FileIn); }
    HRESULT StartConversion(const BSTR& FileIn, const BSTR& FileOut) override { return invoke(kStartConversion, FileIn, FileOut); }
    HRESULT FinishConversion() override { return invoke(kFinishConversion); }
    HRESULT UnLoadEngine() override { return invoke(kUnLoadEngine); }
    HRESULT GetWaitHint(LONG* WaitHint) override { return invoke(kGetWaitHint, WaitHint); }
    HRESULT SelectOutputFormat(LONG type) override { return invoke(kSelectOutputFormat, type); }
    HRESULT GetCapabilities(LONG* Priority, LONG* SupportedTypes, BSTR* name) override
    {
        return invoke(kGetCapabilities, Priority, SupportedTypes, name);
    }
    HRESULT ShowOptions(LONG hWnd) override { return invoke(kShowOptions, hWnd); }
};

} // namespace

void registerConversionExRemoting()
{
    kf::ipc::registerInterface<IOCRConversionEx, ConversionExProxy>(
        "IOCRConversionEx", {&kLoadEngine, &kContinueConversion, &kStartConversion, &kFinishConversion, &kUnLoadEngine,
                             &kGetWaitHint, &kSelectOutputFormat, &kGetCapabilities, &kShowOptions});
}

} // namespace kf::ocr
