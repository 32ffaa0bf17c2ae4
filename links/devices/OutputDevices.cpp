/*
 * Offers the print system's queues as links, with one template serving printers and fax devices
 * that differ in the Fax flag and the first link id. Enumeration fills Devices and has to come
 * first, since a link id is only an index into that list plus FirstLinkId. A transfer reads the
 * button's options, collects the job's documents and passes both to printDocuments, after asking
 * for a number when the device is a fax. Scan preferences are looked up by queue name instead and
 * need no enumeration.
 */
#include "links/devices/OutputDevices.h"

#include "interfaces/IKeyfoldConfig.h"
#include "links/devices/DocumentPrinter.h"
#include "links/devices/FaxNumberDialog.h"
#include "links/devices/FaxNumbers.h"
#include "platform/com/Activation.h"
#include "platform/com/PictureObject.h"
#include "platform/core/Log.h"
#include "platform/ui/Image.h"
#include "shared/ResourceStrings.h"

namespace kf::links::devices {
namespace {

// The two id ranges stay apart as long as there are at most 0xFE00 - 0xF000 = 3584 printers.
constexpr ULONG kPrinterFirstLinkId = 0xF000;
constexpr ULONG kFaxFirstLinkId = 0xFE00;
constexpr unsigned kPrinterIcon = 201;
constexpr unsigned kFaxIcon = 202;

// An icon of the module's pictures as picture bits (0xAARRGGBB, top row first).
std::optional<PictureBits> iconBits(unsigned id)
{
    const kf::ui::Image image = kf::ui::Image::resource("Devices", id);
    if (image.isNull()) return std::nullopt;
    return image.toPictureBits();
}

} // namespace

template <typename Derived>
COutputDevices<Derived>::COutputDevices(bool fax, ULONG firstLinkId) : Fax(fax), FirstLinkId(firstLinkId)
{
    kf::shared::SetResourceModule("Devices");
}

CPrintDevices::CPrintDevices() : COutputDevices(false, kPrinterFirstLinkId) {}
CFaxDevices::CFaxDevices() : COutputDevices(true, kFaxFirstLinkId) {}

template <typename Derived>
const DeviceRecord* COutputDevices<Derived>::deviceOf(ULONG linkid) const
{
    // The lower bound is tested first because the unsigned subtraction would wrap for a smaller
    // id. With three printers 0xF002 is index 2 and 0xF003 is refused; an empty list refuses every
    // id. The pointer returned holds only until Devices is filled again.
    if (linkid < FirstLinkId || linkid - FirstLinkId >= Devices.size()) return nullptr;
    return &Devices[linkid - FirstLinkId];
}

template <typename Derived>
HRESULT COutputDevices<Derived>::flag(ULONG linkid, LONG* value, LONG answer) const
{
    if (!value) return E_POINTER;
    // The id is checked although the answer is the same for every device, so that an unknown link
    // gets an error and value stays unwritten.
    if (!deviceOf(linkid)) return E_INVALIDARG;
    *value = answer;
    return S_OK;
}

template <typename Derived>
HRESULT COutputDevices<Derived>::get_NativeExtensions(ULONG currentlink, BSTR* extensions)
{
    if (!extensions) return E_POINTER;
    if (!deviceOf(currentlink)) return E_INVALIDARG;
    *extensions = "BMP";
    return S_OK;
}

template <typename Derived>
bool COutputDevices<Derived>::EnumerateDevices(IUnknown* pUnk, const std::vector<kf::print::PrintQueue>& queues)
{
    const ComPtr<ILinkManagement> management = queryInterface<ILinkManagement>(pUnk);
    if (!management) return false;
    BSTR container;
    if (FAILED(management->GetStorageContainer(&container))) return false;
    try {
        // The job's storage container says where the device records are kept. When discovery
        // throws, the list is emptied, so ids from an earlier enumeration stop resolving.
        Devices = discoverDevices(queues, Fax, container);
    } catch (const std::exception& e) {
        kf::core::logWarning(std::string("Devices: no device key: ") + e.what());
        Devices.clear();
        return false;
    }
    // Finding no device counts as failure too: GetFirstLink then answers E_FAIL instead of an id
    // that deviceOf would refuse.
    return !Devices.empty();
}

template <typename Derived>
HRESULT COutputDevices<Derived>::GetFirstLink(IUnknown* pUnk, ULONG* value)
{
    if (!value) return E_POINTER;
    try {
        if (!EnumerateDevices(pUnk, kf::print::listQueues())) return E_FAIL;
        *value = FirstLinkId;
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("OutputDevices::GetFirstLink");
    }
}

template <typename Derived>
HRESULT COutputDevices<Derived>::GetNextLink(ULONG currentlink, ULONG* nextlink)
{
    if (!nextlink) return E_POINTER;
    if (currentlink < FirstLinkId) return E_FAIL;
    // This error is how the enumeration ends: with three printers, 0xF002 + 1 reaches 0xF000 + 3,
    // so 0xF002 has no successor.
    if (currentlink + 1 >= FirstLinkId + Devices.size()) return E_INVALIDARG;
    *nextlink = currentlink + 1;
    return S_OK;
}

template <typename Derived>
HRESULT COutputDevices<Derived>::GetLinkName(ULONG currentlink, BSTR* name)
{
    if (!name) return E_POINTER;
    const DeviceRecord* device = deviceOf(currentlink);
    if (!device) return E_INVALIDARG;
    *name = device->PrinterName;
    return S_OK;
}

template <typename Derived>
HRESULT COutputDevices<Derived>::GetLinkPresentation(ULONG currentlink, IPicture** pPicture)
{
    if (!pPicture) return E_POINTER;
    *pPicture = nullptr;
    if (!deviceOf(currentlink)) return E_INVALIDARG;
    try {
        // The caller receives the picture's reference through detach and has to release it; on
        // failure the pointer stays null.
        auto bits = iconBits(Fax ? kFaxIcon : kPrinterIcon);
        if (!bits) return E_FAIL;
        *pPicture = kf::com::createPicture(std::move(*bits), PICTYPE_ICON).detach();
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("OutputDevices::GetLinkPresentation");
    }
}

template <typename Derived>
HRESULT COutputDevices<Derived>::ExecuteTransfer(ULONG linkid, IUnknown* pUnk, ULONG, ULONG*)
{
    if (!deviceOf(linkid)) return E_INVALIDARG;
    try {
        return PrintDocuments(linkid, pUnk);
    } catch (...) {
        return kf::core::hresultFromCurrentException("OutputDevices::ExecuteTransfer");
    }
}

template <typename Derived>
HRESULT COutputDevices<Derived>::PrintDocuments(ULONG linkid, IUnknown* pUnk)
{
    const ComPtr<ILinkManagement> management = queryInterface<ILinkManagement>(pUnk);
    if (!management) return E_NOINTERFACE;
    const DeviceRecord* device = deviceOf(linkid);
    if (!device) return E_FAIL;

    std::string profile;
    LONG type = 0;
    BSTR profileName;
    // Only invoke type 1 names a profile, whose options are in the subkey of that name below the
    // custom profile path. For other types, or when the configuration cannot be reached, the job
    // still goes ahead with Options as they stand and an empty profile.
    if (management->GetInvokeContext(&type, &profileName) == S_OK && type == 1) {
        ComPtr<IKeyfoldConfig> config;
        BSTR path;
        if (SUCCEEDED(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IKeyfoldConfig::iid, config.putVoid())) &&
            config && SUCCEEDED(config->GetLinkCustomProfile(&path))) {
            profile = profileName;
            ReadPrintOptions(Options, path + "\\" + profile);
        }
    }

    LONG stamp = 0;
    const HRESULT started = management->StartDocumentEnum(&stamp);
    if (FAILED(started)) return started;
    std::vector<std::string> documents;
    // The stamp carries the position from call to call, and the first failing call ends the list,
    // whatever its error.
    for (BSTR file; SUCCEEDED(management->GetNextDocument(&stamp, &file));) documents.push_back(file);
    // A fax job without documents also takes this way out, so nobody is asked for a number when
    // there is nothing to send.
    if (!Fax || documents.empty()) return printDocuments(*device, Options, documents, profile);

    // A fax goes nowhere without a number: ask for it as a fax driver does, before anything is sent.
    BSTR container;
    const HRESULT stored = management->GetStorageContainer(&container);
    if (FAILED(stored)) return stored;
    const std::string record = std::string(container) + "\\Fax Devices\\" + deviceSubkey(device->PrinterName);
    // Cancelling, or having no display, throws from here to the catch in ExecuteTransfer, before a
    // number is remembered or a page is printed.
    const std::string number = askFaxNumber(device->PrinterName, recentNumbers(record));
    // Failing to store the number only costs the user a list entry, so it is logged and the fax
    // still goes out. As this runs before printing, the number stays remembered even if the job
    // then fails.
    try {
        rememberNumber(record, number);
    } catch (const std::exception& e) {
        kf::core::logWarning("Devices: the fax number is not remembered: " + std::string(e.what()));
    }
    return printDocuments(*device, Options, documents, profile, {{"phone", number}});
}

template <typename Derived>
HRESULT COutputDevices<Derived>::GetVersion(ULONG* version)
{
    if (!version) return E_POINTER;
    *version = kf::link::kLinkVersion;
    return S_OK;
}

template <typename Derived>
HRESULT COutputDevices<Derived>::GetLinkType(ULONG* type)
{
    if (!type) return E_POINTER;
    *type = kf::link::kLinkTypeHasPreferences | (Fax ? kf::link::kLinkTypeFax : kf::link::kLinkTypePrinter);
    return S_OK;
}

template <typename Derived>
HRESULT COutputDevices<Derived>::GetConfigurationGUID(GUID* guid)
{
    if (!guid) return E_POINTER;
    *guid = CLSID_DeviceScanProps;
    return S_OK;
}

template <typename Derived>
HRESULT COutputDevices<Derived>::GetLinkPreferences(const BSTR& link, _KFPREFCONFIG* prefs)
{
    if (!prefs) return E_POINTER;
    try {
        return GetDevicePreferences(link, *prefs);
    } catch (...) {
        return kf::core::hresultFromCurrentException("OutputDevices::GetLinkPreferences");
    }
}

template <typename Derived>
HRESULT COutputDevices<Derived>::GetDevicePreferences(const std::string& link, _KFPREFCONFIG& prefs)
{
    const auto queues = kf::print::listQueues();
    // The queue of exactly that name, else the first whose name occurs in the link name.
    const kf::print::PrintQueue* match = nullptr;
    // The exact pass runs over all queues first, since a shorter name may occur in a longer one:
    // for the link "Laser2" the queue "Laser" would otherwise win if listed earlier.
    for (const auto& queue : queues)
        if (queue.name == link) match = &queue;
    for (const auto& queue : queues)
        if (!match && link.find(queue.name) != std::string::npos) match = &queue;
    // No matching queue and unreadable capabilities below give the same answer, so a caller sees
    // just that there are no preferences.
    if (!match) return E_NOTIMPL;

    kf::print::PrinterCapabilities caps;
    try {
        caps = kf::print::readCapabilities(match->name);
    } catch (const std::exception& e) {
        kf::core::logWarning(std::string("Devices: no scan preferences: ") + e.what());
        return E_NOTIMPL;
    }
    // Page sizes are in thousandths of an inch: 1700 dots at 200 dpi give 1700 * 1000 / 200 =
    // 8500. A missing vertical resolution takes the horizontal one, which also keeps the height's
    // divisor from being 0. Devices of 600 dpi and more, or of unknown resolution, get 300 dpi and
    // 8.5 by 11 inches.
    if (caps.dpiX > 0 && caps.dpiX < 600) {
        prefs.PrefXresolution = caps.dpiX;
        prefs.PrefYresolution = caps.dpiY ? caps.dpiY : caps.dpiX;
        prefs.PrefPageWidth = caps.pageWidth * 1000 / caps.dpiX;
        prefs.PrefPageHeight = caps.pageHeight * 1000 / prefs.PrefYresolution;
    } else {
        prefs.PrefXresolution = 300;
        prefs.PrefYresolution = 300;
        prefs.PrefPageWidth = 8500;
        prefs.PrefPageHeight = 11000;
    }
    // 9 bits and more mean colour, 2 to 8 grey, and 0 or 1 bitonal, so an unreported depth of 0
    // ends up bitonal.
    prefs.PrefDataType = caps.bitsPerPixel >= 9  ? KFPREFMODE_COLOR
                         : caps.bitsPerPixel < 2 ? KFPREFMODE_BITONAL
                                                 : KFPREFMODE_GREY;
    return S_OK;
}

// The member definitions are in this source file, so units that see only the header need these
// instantiations to link.
template class COutputDevices<CPrintDevices>;
template class COutputDevices<CFaxDevices>;

} // namespace kf::links::devices
