#pragma once
// The printer and fax links: one link per printer (OutputDevices) or per fax device (FaxDevices) that the
// print system lists. ExecuteTransfer prints a job's images on the device; GetLinkPreferences answers the
// scan settings that suit the printer.
#include "interfaces/ILinkManagement.h"
#include "interfaces/IPictavoLink.h"
#include "links/devices/DeviceList.h"
#include "links/devices/PrintOptions.h"
#include "platform/com/ComObject.h"

#include <string>
#include <vector>

constexpr CLSID CLSID_OutputDevices = makeGuid("CD180244-936A-4A35-9192-4A6737EC9E16");
constexpr CLSID CLSID_FaxDevices = makeGuid("B6FA9859-A50C-4BAA-B8B0-238029ED144D");
constexpr CLSID CLSID_DeviceScanProps = makeGuid("BEEABBD0-4B86-48D2-976D-1016D26FF403");
// The module's application id is our own: the module registers under the name "Devices".
constexpr GUID APPID_Devices = makeGuid("F796B335-4968-459D-880D-9C64352246F9");

namespace kf::links::devices {

// The common base of both link classes; Derived is the concrete class (CPrintDevices or CFaxDevices).
template <typename Derived>
class COutputDevices : public kf::com::AggregatableComObject<Derived, IPictavoLink> {
public:
    HRESULT get_NativeExtensions(ULONG currentlink, BSTR* extensions) override;
    HRESULT get_Image_TIFF_G4(ULONG currentlink, LONG* pVal) override { return flag(currentlink, pVal, 1); }
    HRESULT get_Image_JPEG(ULONG currentlink, LONG* pVal) override { return flag(currentlink, pVal, 1); }
    HRESULT get_Image_GIF(ULONG currentlink, LONG* pVal) override { return flag(currentlink, pVal, 1); }
    HRESULT get_Text_HTML(ULONG currentlink, LONG* pVal) override { return flag(currentlink, pVal, 0); }
    HRESULT get_Text_ASCII(ULONG currentlink, LONG* pVal) override { return flag(currentlink, pVal, 0); }
    HRESULT get_Text_RTL(ULONG currentlink, LONG* pVal) override { return flag(currentlink, pVal, 0); }
    HRESULT get_AcceptAll(ULONG currentlink, LONG* pVal) override { return flag(currentlink, pVal, 0); }
    HRESULT get_AcceptStack(ULONG currentlink, LONG* pVal) override { return flag(currentlink, pVal, 1); }
    HRESULT GetFirstLink(IUnknown* pUnk, ULONG* value) override;
    HRESULT GetNextLink(ULONG currentlink, ULONG* nextlink) override;
    HRESULT GetLinkName(ULONG currentlink, BSTR* name) override;
    HRESULT GetLinkPresentation(ULONG currentlink, IPicture** pPicture) override;
    HRESULT ShowContextMenu(ULONG, IUnknown*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT GetPropertiesGUID(GUID*) override { return E_NOTIMPL; }
    HRESULT StartTransfer(IUnknown*) override { return E_NOTIMPL; }
    HRESULT ExecuteTransfer(ULONG linkid, IUnknown* pUnk, ULONG hwnd, ULONG* specialhandling) override;
    HRESULT GetVersion(ULONG* version) override;
    HRESULT GetLinkType(ULONG* type) override;
    HRESULT GetConfigurationGUID(GUID* guid) override;
    HRESULT GetLinkPreferences(const BSTR& link, _KFPREFCONFIG* prefs) override;

    // Device discovery over a given list of queues (the print system's own in GetFirstLink).
    bool EnumerateDevices(IUnknown* pUnk, const std::vector<kf::print::PrintQueue>& queues);
    const std::vector<DeviceRecord>& devices() const { return Devices; }

protected:
    COutputDevices(bool fax, ULONG firstLinkId);

    virtual HRESULT GetDevicePreferences(const std::string& link, _KFPREFCONFIG& prefs);
    virtual HRESULT PrintDocuments(ULONG linkid, IUnknown* pUnk);

private:
    const DeviceRecord* deviceOf(ULONG linkid) const;
    HRESULT flag(ULONG linkid, LONG* value, LONG answer) const;

    std::vector<DeviceRecord> Devices;
    bool Fax;
    ULONG FirstLinkId;
    PrintOptions Options;
};

class CPrintDevices final : public COutputDevices<CPrintDevices> {
public:
    CPrintDevices();
};

class CFaxDevices final : public COutputDevices<CFaxDevices> {
public:
    CFaxDevices();
};

} // namespace kf::links::devices
