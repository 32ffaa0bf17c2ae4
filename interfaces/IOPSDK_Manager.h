#pragma once
// The SDK locators of RecogKit16 and RecogKit15: each finds its OmniPage Capture SDK folder below the
// installation folder and loads the SDK's two libraries from it. The configuration pages ask only
// IsSDKInstalled; the SDK bridge takes the two library handles.
//
// Handles are library handles of the calling process; each successful Get call adds one reference that the
// caller owns (FreeLibrary). No method fails: a missing or unloadable library gives a null handle and S_OK.
#include "platform/com/Unknown.h"
#include "platform/core/Library.h"

struct IOP16SDK_Manager : IUnknown {
    static constexpr IID iid = makeGuid("14CEEB2E-EF1A-45D1-8CCC-732C07FE94A1");
    // 1 when both SDK libraries load from the SDK folder (they then stay loaded), else 0.
    virtual HRESULT IsSDKInstalled(LONG* pIsSDKInstalled) = 0;
    // The handle of "KernelAPI.so" loaded from the SDK folder, or null.
    virtual HRESULT GetKernelAPI(HMODULE* pLibrary) = 0;
    // The handle of "RecAPIPlus.so" loaded from the SDK folder, or null.
    virtual HRESULT GetRecAPIPlus(HMODULE* pLibrary) = 0;
};

// The same class built for the OmniPage Capture SDK 15: the same slots under its own interface id, so a
// caller holding either may use the slots of the first.
struct IOP15SDK_Manager : IOP16SDK_Manager {
    static constexpr IID iid = makeGuid("889EDDAC-F1D8-4822-9F99-D4CFDC415569");
};

constexpr CLSID CLSID_OP16SDK_Manager = makeGuid("E2020C30-5CA2-4501-9865-BED65AD6EF9B");
constexpr CLSID CLSID_OP15SDK_Manager = makeGuid("FD5B0257-7E94-43DA-9C4C-E827D5E391E0");
// The modules' AppIDs, named by the modules.
constexpr GUID APPID_RecogKit16 = makeGuid("42EEB632-64E8-4D14-B351-4B2F031C537D");
constexpr GUID APPID_RecogKit15 = makeGuid("D833AF8C-8CD2-44DE-B8CB-97F97620BBBA");
constexpr const char* kOP16SDK_ManagerProgId = "RecogKit16.OP16SDK_Manager.1";
constexpr const char* kOP16SDK_ManagerIndependentProgId = "RecogKit16.OP16SDK_Manager";
constexpr const char* kOP15SDK_ManagerProgId = "RecogKit15.OP15SDK_Manager.1";
constexpr const char* kOP15SDK_ManagerIndependentProgId = "RecogKit15.OP15SDK_Manager";

// The SDK folder's name below the installation folder, and the libraries' file names.
constexpr const char* kOP16SdkFolderName = "OP16CSDK";
constexpr const char* kOP15SdkFolderName = "OP15CSDK";
constexpr const char* kKernelApiFileName = "KernelAPI.so";
constexpr const char* kRecApiPlusFileName = "RecAPIPlus.so";
