/*
 * Holds two sets of compile-time constants from which the framework's templates build a link:
 * LinkModule makes a plug-in module of one, while LinkBase and describeLink build a link directly
 * in a test. The sets differ in variant, job file layout, icon, pages and log texts, so that
 * together they reach both sides of each choice. Tests also derive from them and hide single
 * members, and whatever is not hidden keeps the sample's value.
 */
#pragma once
// Sample links of the framework tests: a current link that starts the stub agent and an older-variant
// link with a job log of its own. Both are built as plug-in modules and registered like any link.
#include "links/framework/LinkBase.h"

namespace kf::links::testing {

struct SampleUploadTraits {
    static constexpr const char* name = "Sample Upload";
    // Mixed letter case on purpose of the comparison: "pdf" must come back from the link as "PDF".
    static constexpr const char* extensions = "pdf,TIFF,JPG,GIF,HTML,TXT,RTF";
    // Appended as it stands to the storage container path, hence the leading backslash. It is
    // independent of the name, so a derived link with another name still uses this key.
    static constexpr const char* subkey = "\\Sample Upload";
    static constexpr const char* agent = "kfStubAgent";
    static constexpr const char* jobFilePrefix = "kfSP_";
    // Reserves the first line for the profile key, which stays empty without a profile.
    static constexpr auto jobFileLayout = JobFileLayout::Upload;
    static constexpr const char* resourceModule = "KfSampleUpload";
    static constexpr unsigned icon = 201;
    static constexpr unsigned agentNotFoundText = 1001;
    static constexpr unsigned agentNotFoundCaption = 1002;
    static constexpr ULONG typeFlags = 0x1000F009;
    static constexpr CLSID propertiesPage = makeGuid("5E0C1A11-7A3B-4C2D-9E8F-0A1B2C3D4E51");
    static constexpr CLSID configurationPage = makeGuid("5E0C1A12-7A3B-4C2D-9E8F-0A1B2C3D4E51");
    static constexpr auto variant = LinkVariant::Current;
    // The current variant keeps no job log, so the three log texts are empty.
    static constexpr const char* logHelperText = "";
    static constexpr const char* successText = "";
    static constexpr const char* failureText = "";
    static constexpr CLSID clsid = makeGuid("5E0C1A10-7A3B-4C2D-9E8F-0A1B2C3D4E51");
    static constexpr GUID appId = makeGuid("5E0C1A1F-7A3B-4C2D-9E8F-0A1B2C3D4E51");
    static constexpr const char* appName = "KfSampleUpload";
    static constexpr const char* progId = "TrvKF4.SampleUploadWizard.1";
    static constexpr const char* versionIndependentProgId = "TrvKF4.SampleUploadWizard";
    static constexpr const char* description = "SampleUploadWizard Class";
};

struct SampleViewerTraits {
    static constexpr const char* name = "Sample Viewer";
    static constexpr const char* extensions = "BMP,TIF,TXT";
    static constexpr const char* subkey = "\\Sample Viewer";
    static constexpr const char* agent = "kfStubAgent";
    static constexpr const char* jobFilePrefix = "kf_";
    static constexpr auto jobFileLayout = JobFileLayout::Application;
    static constexpr const char* resourceModule = "KfSampleViewer";
    // With 0 the link has no icon, and GetLinkPresentation answers E_FAIL.
    static constexpr unsigned icon = 0;
    static constexpr unsigned agentNotFoundText = 1001;
    static constexpr unsigned agentNotFoundCaption = 1002;
    static constexpr ULONG typeFlags = 0xF005;
    // A null id means no such page: the link answers E_NOTIMPL and a null GUID.
    static constexpr CLSID propertiesPage{};
    static constexpr CLSID configurationPage{};
    // Selects the job log, and the log browser after a failed transfer.
    static constexpr auto variant = LinkVariant::Older;
    static constexpr const char* logHelperText = "Sample Viewer helper";
    static constexpr const char* successText = "The documents were handed over.";
    static constexpr const char* failureText = "The documents could not be handed over.";
    static constexpr CLSID clsid = makeGuid("5E0C1A20-7A3B-4C2D-9E8F-0A1B2C3D4E51");
    static constexpr GUID appId = makeGuid("5E0C1A2F-7A3B-4C2D-9E8F-0A1B2C3D4E51");
    static constexpr const char* appName = "KfSampleViewer";
    static constexpr const char* progId = "TrvKF4.SampleViewerWizard.1";
    static constexpr const char* versionIndependentProgId = "TrvKF4.SampleViewerWizard";
    static constexpr const char* description = "SampleViewerWizard Class";
};

} // namespace kf::links::testing
