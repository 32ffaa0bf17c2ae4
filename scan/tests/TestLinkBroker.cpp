// A link broker for the scan process's tests: a local server of ILinkBroker under a test class id, in the
// class table of the current KEYFOLD_ROOT ("-RegServer"). Single-use: every broker object is a process of
// its own, started by its creator with the creator's KEYFOLD_ROOT, so tests sharing one bus never reach
// each other's broker. Everything it does lives below
// "$KEYFOLD_ROOT/test-broker":
//   journal.txt    one line per call: "<delivery> <method> <arguments> -> <answer>"
//   faults.txt     lines "<method> <delivery> <HRESULT in hex>": that call of that delivery answers the code
//   deliveries     the number of broker objects made so far (each delivery makes a fresh one)
//   delivered/<link name>/   where InvokeLink moves the listed documents, as the folder link does
// A link whose name begins with "Program" answers InvokeLink at once and leaves the documents where they
// are, as a link does that hands them to a program it starts (an upload agent, a viewer): the program
// reads them later.
// InvokeLink refuses (E_INVALIDARG) an empty list and a list naming a missing or incomplete document (an
// image the image layer cannot decode, or an empty file), and moves nothing then.
#include "interfaces/ILinkBroker.h"
#include "interfaces/LinkBrokerRemoting.h"
#include "platform/com/ComObject.h"
#include "platform/com/LocalServer.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Text.h"
#include "platform/image/ImageFile.h"
#include "platform/ipc/LocalServer.h"
#include "platform/msg/Message.h"
#include "scan/tests/TestLinkBrokerClass.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path brokerFolder()
{
    const char* root = std::getenv("KEYFOLD_ROOT");
    const fs::path folder = fs::path(root ? root : "/nonexistent") / "test-broker";
    fs::create_directories(folder);
    return folder;
}

std::string hex(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

int nextDeliveryNumber()
{
    const fs::path counter = brokerFolder() / "deliveries";
    int number = 0;
    if (std::ifstream in(counter); in) in >> number;
    ++number;
    kf::core::writeFileAtomically(counter, std::to_string(number));
    return number;
}

// The fault configured for method in this delivery, or S_OK.
HRESULT configuredFault(const std::string& method, int delivery)
{
    std::ifstream in(brokerFolder() / "faults.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string name, code;
        int number = 0;
        if (fields >> name >> number >> code && name == method && number == delivery)
            return static_cast<HRESULT>(std::stoul(code, nullptr, 16));
    }
    return S_OK;
}

bool isComplete(const fs::path& document)
{
    std::error_code ec;
    if (!fs::is_regular_file(document, ec) || fs::file_size(document, ec) == 0) return false;
    if (kf::image::imageFormatForExtension(document) == kf::image::ImageFormat::Unknown) return true;
    try {
        const int pages = kf::image::imagePageCount(document);
        for (int page = 0; page < pages; ++page) kf::image::readImage(document, page);
        return pages > 0;
    } catch (...) {
        return false;
    }
}

// The link's name: the text between the signature's last "{" and the "}" after it.
std::string linkName(const std::string& signature)
{
    const auto open = signature.rfind('{');
    const auto close = signature.rfind('}');
    if (open == std::string::npos || close == std::string::npos || close < open) return "unnamed";
    return signature.substr(open + 1, close - open - 1);
}

class CTestLinkBroker final : public kf::com::ComObject<CTestLinkBroker, ILinkBroker> {
public:
    HRESULT finalConstruct() override
    {
        m_delivery = nextDeliveryNumber();
        return S_OK;
    }

    HRESULT GetFirstLinkPosition(LONG*, LONG*) override { return E_NOTIMPL; }
    HRESULT GetNextLinkPosition(LONG*, LONG) override { return E_NOTIMPL; }
    HRESULT get_LinkType(LONG*) override { return E_NOTIMPL; }
    HRESULT get_LinkName(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_LinkIcon(OLE_HANDLE*) override { return E_NOTIMPL; }
    HRESULT get_LinkSignature(BSTR*) override { return E_NOTIMPL; }
    HRESULT ShowLinkProperties(OLE_HANDLE, const BSTR&) override { return E_NOTIMPL; }
    HRESULT ShowAllProperties(OLE_HANDLE) override { return E_NOTIMPL; }
    HRESULT CreateNewUserConfig() override { return E_NOTIMPL; }
    HRESULT GetStorageContainer(BSTR*) override { return E_NOTIMPL; }

    HRESULT StartDocumentList(LONG* dlist) override
    {
        if (!dlist) return E_POINTER;
        HRESULT hr = configuredFault("StartDocumentList", m_delivery);
        if (SUCCEEDED(hr)) {
            m_list = ++m_stamp;
            m_documents.clear();
            *dlist = m_list;
        }
        journal("StartDocumentList", "", hr);
        return hr;
    }

    HRESULT AddDocument2List(const BSTR& file, LONG dlist) override
    {
        HRESULT hr = configuredFault("AddDocument2List", m_delivery);
        if (SUCCEEDED(hr) && dlist != m_list) hr = E_INVALIDARG;
        if (SUCCEEDED(hr)) m_documents.push_back(file);
        journal("AddDocument2List", file, hr);
        return hr;
    }

    HRESULT InvokeLink(const BSTR& signature, LONG Type, const BSTR& Profile) override
    {
        HRESULT hr = configuredFault("InvokeLink", m_delivery);
        if (SUCCEEDED(hr) && m_documents.empty()) hr = E_INVALIDARG;
        for (const auto& document : m_documents)
            if (SUCCEEDED(hr) && !isComplete(document)) hr = E_INVALIDARG;
        if (SUCCEEDED(hr) && !linkName(signature).starts_with("Program")) hr = moveDocuments(linkName(signature));
        journal("InvokeLink", signature + "|" + std::to_string(Type) + "|" + Profile, hr);
        return hr;
    }

private:
    HRESULT moveDocuments(const std::string& link)
    {
        const fs::path folder = brokerFolder() / "delivered" / link;
        std::error_code ec;
        fs::create_directories(folder, ec);
        for (const auto& document : m_documents) {
            const fs::path source(document);
            DWORD error = ERROR_FILE_EXISTS;
            for (int n = 1; n < 1000 && error == ERROR_FILE_EXISTS; ++n) {
                const std::string name = n == 1 ? source.filename().string()
                                                : source.stem().string() + "_" + std::to_string(n) + source.extension().string();
                error = kf::core::moveFile(source, folder / name, false);
            }
            if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
        }
        return S_OK;
    }

    void journal(const std::string& method, const std::string& arguments, HRESULT hr)
    {
        std::ofstream out(brokerFolder() / "journal.txt", std::ios::app);
        out << m_delivery << ' ' << method << ' ' << arguments << " -> " << hex(hr) << '\n';
    }

    int m_delivery = 0;
    LONG m_stamp = 0;
    LONG m_list = -1;
    std::vector<std::string> m_documents;
};

constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = kf::scan::testing::CLSID_TestLinkBroker, .progId = "KfTest.LinkBroker.1",
     .versionIndependentProgId = "KfTest.LinkBroker", .description = "Test link broker",
     .create = &CTestLinkBroker::createInstance},
};
constexpr kf::com::ServerTable kServer{
    .classes = kClasses, .appId = makeGuid("3C9B6E21-58D4-4A07-9F13-C2E8A5B7D402"), .appName = "KfTestLinkBroker"};

} // namespace

int main(int argc, char** argv)
{
    if (const auto hr = kf::com::handleRegistrationSwitch(argc, argv, kServer)) return SUCCEEDED(*hr) ? 0 : 1;
    kf::link::registerLinkBrokerRemoting();
    DWORD cookie = 0;
    if (FAILED(kf::ipc::registerClassObject(kServer.classes[0], kf::ipc::ClassUse::Single, &cookie))) return 1;
    kf::ipc::exitWhenUnused(2000);
    MSG message;
    while (GetMessage(&message, nullptr, 0, 0) > 0) DispatchMessage(&message);
    kf::ipc::revokeClassObject(cookie);
    return 0;
}
