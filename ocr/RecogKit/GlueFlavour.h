#pragma once
// What differs between the SDK bridges of RecogKit16 and RecogKit15: a table of values.
#include "interfaces/IOCRConversion.h"
#include "interfaces/IOPSDK_Manager.h"
#include "interfaces/IRecogKitSettings.h"

namespace kf::ocr {

struct Glue16Flavour {
    using SettingsInterface = IRecogKit16Settings;
    using ManagerInterface = IOP16SDK_Manager;
    static constexpr const CLSID& managerClsid = CLSID_OP16SDK_Manager;
    static constexpr const char* kEngineName = "OmniPage 16 Capture SDK";
    static constexpr LONG kPriority = 1620;
    static constexpr bool kATwinsFirst = true;           // entries: "A" names first
    static constexpr bool kTakes65544 = true;            // KFTRANSFER_PDF as 2048 without compatibility
    static constexpr std::int32_t kCompatibility = 2;    // PDF compatibility for 1024 and 2048
    static constexpr bool kBlankOn0x4C905 = true;        // recognition's 0x4C905 marks a blank page
    static constexpr const char* kWorkFolderName = "OmniPageCSDK16.0";
    static constexpr const char* kOcrConfigProgId = "TrvKF4.OP16SDK_OCRConfig";
    static constexpr const char* kFormatConfigProgId = "TrvKF4.OP16SDK_FormatConfig";
    static constexpr const char* kModuleName = "RecogKit16"; // whose string table the pages read
};

struct Glue15Flavour {
    using SettingsInterface = IRecogKit15Settings;
    using ManagerInterface = IOP15SDK_Manager;
    static constexpr const CLSID& managerClsid = CLSID_OP15SDK_Manager;
    static constexpr const char* kEngineName = "OmniPage 15 Capture SDK";
    static constexpr LONG kPriority = 1000;
    static constexpr bool kATwinsFirst = false;
    static constexpr bool kTakes65544 = false;
    static constexpr std::int32_t kCompatibility = 3;
    static constexpr bool kBlankOn0x4C905 = false;
    static constexpr const char* kWorkFolderName = "OmniPageCSDK15.0";
    static constexpr const char* kOcrConfigProgId = "TrvKF4.OP15SDK_OCRConfig";
    static constexpr const char* kFormatConfigProgId = "TrvKF4.OP15SDK_FormatConfig";
    static constexpr const char* kModuleName = "RecogKit15";
};

} // namespace kf::ocr
