#pragma once
// DeviceObject: the IKFTDevice and IDeviceOptions component over a DeviceEngine. The one place where a device object's
// failures (HResultError) become the interface's HRESULTs, where the parameter record is copied into task
// memory, and where the positions that no engine fills answer E_NOTIMPL.
#include "interfaces/IKFTDevice.h"
#include "outside/devicekit/DeviceEngine.h"
#include "platform/com/ComObject.h"

#include <memory>

namespace kf::devicekit {

class DeviceObject final : public kf::com::ComObject<DeviceObject, IKFTDevice, IDeviceOptions> {
public:
    // Made with DeviceObject::make(std::move(engine)).
    explicit DeviceObject(std::unique_ptr<DeviceEngine> engine);
    ~DeviceObject() override;

    // Creates a device object over engine and answers its interface iid; outer must be null.
    static HRESULT create(std::unique_ptr<DeviceEngine> engine, IUnknown* outer, const IID& iid, void** object) noexcept;

    HRESULT Reserved3() override;
    HRESULT GetDeviceName(BSTR* name) override;
    HRESULT Reserved5() override;
    HRESULT GetPresence(LONG* present) override;
    HRESULT GetButtonCount(std::int16_t* count) override;
    HRESULT GetButtonNames(BSTR* names) override;
    HRESULT GetResolutions(BSTR* resolutions) override;
    HRESULT GetPicture(LONG which, IPicture** picture) override;
    HRESULT Reserved11() override;
    HRESULT GetScanInfo(_KFSCANINFO** info) override;
    HRESULT QueryValue(DWORD code, _KFSCANINFO* info, KFSCANADDRESSES* addresses, LONG* status) override;
    HRESULT TransferData(DWORD code, _KFSCANINFO* info, KFSCANADDRESSES* addresses, LONG bufferSize, std::uint8_t* buffer,
                         LONG* answer) override;
    HRESULT GetStatusText(LONG* status, BSTR* text) override;
    HRESULT GetUnitNumber(LONG* channels) override;
    HRESULT GetCapabilities(BSTR* capabilities) override;
    HRESULT GetModelName(BSTR* model) override;
    HRESULT GetConfigurationPage(CLSID* page) override;

    HRESULT ReadOptions(std::vector<DeviceOption>* options) override;
    HRESULT WriteOptions(const std::map<std::string, std::string>& values, std::vector<DeviceOption>* options,
                         std::string* refusal) override;

private:
    std::unique_ptr<DeviceEngine> m_engine;
};

} // namespace kf::devicekit
