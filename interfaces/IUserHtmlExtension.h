#pragma once
// The interfaces of the online-update component: the scripting object the update page's views call
// (IUserHtmlExtension), the page's text elements it writes progress into (IHTMLInputTextElement), the
// host handler that hands the views the scripting object (IUserUiHandler), and what the scripting object
// needs of the page (UpdatePageHost).
//
// Texts are BSTRs (UTF-8 std::strings). Every IUserHtmlExtension method answers S_OK, with E_POINTER for
// a null out pointer; results travel in the out value. Methods: the thread that made the object.
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
#include "platform/core/Types.h"

#include <string_view>

// A read-only text element of the page (status and percentage of a download).
struct IHTMLInputTextElement : IUnknown {
    static constexpr IID iid = makeGuid("3050F2A6-98B5-11CF-BB82-00AA00BDCE0B");
    virtual HRESULT put_value(const BSTR& value) = 0;
    virtual HRESULT get_value(BSTR* value) = 0;

protected:
    ~IHTMLInputTextElement() = default;
};

struct IUserHtmlExtension : IUnknown {
    static constexpr IID iid = makeGuid("16D9BF39-7A88-4101-9AE2-FB03E1A765DD");

    // 1: the component's version.
    virtual HRESULT GetKFVersion(BSTR* version) = 0;
    // 2: KFINSTALL_* for a file template (types 1 to 3) or a Debian package (type 4).
    virtual HRESULT IsInstalled(LONG type, const BSTR& progid, const BSTR& version, LONG* status) = 0;
    // 3: type 4 starts the download of a package of the verified list; 2 started, 1 not; 1 to 3 give 4,
    // other types 5.
    virtual HRESULT DownloadandInstall(LONG type, const BSTR& url, LONG* status) = 0;
    // 4: the version list's address with the registration query; "" when none can be made.
    virtual HRESULT GetUpdateURL(BSTR* url) = 0;
    // 5: stores the registration data.
    virtual HRESULT UpdateRegInfo(const BSTR& RegId, const BSTR& Email) = 0;
    // 6: a stored page parameter; FIRSTNAME, LASTNAME and COMPANY fall back on the machine's owner.
    virtual HRESULT GetStoredParam(const BSTR& Param, BSTR* Value) = 0;
    // 7: stores a page parameter.
    virtual HRESULT StoreParam(const BSTR& Param, const BSTR& Value) = 0;
    // 8: opens an http(s) address with the desktop's browser and closes the frame as OK does.
    virtual HRESULT OpenFullBrowser(const BSTR& url) = 0;
    // 9: connects the status and percent elements (either may be null) and disables OK and Cancel.
    virtual HRESULT ConnectUpdater(IUnknown* pTExt, IUnknown* PPct) = 0;
    // 10: disconnects them; abort > 0 stops a running download. OK and Cancel come back.
    virtual HRESULT DisConnectUpdater(LONG abort) = 0;
    // 11: starts an updater program of the installation.
    virtual HRESULT LaunchTrevalonUpdate(const BSTR& bstrUpdaterPath) = 0;
    // 12: the folder of programs shared by all users.
    virtual HRESULT GetCommonFolder(BSTR* folder) = 0;

protected:
    ~IUserHtmlExtension() = default;
};

struct IUserUiHandler : IUnknown {
    static constexpr IID iid = makeGuid("943CE1E3-CC4E-490B-BAFD-8953866AF8A3");
    // Whether a right click on a control of the given kind shows a menu: S_OK with *shown = 1 for text
    // edits, 0 elsewhere.
    virtual HRESULT ShowContextMenu(LONG controlKind, LONG* shown) = 0;
    // The scripting object the views call, with a reference added; E_FAIL when none is set.
    virtual HRESULT GetExternal(IUnknown** external) = 0;

protected:
    ~IUserUiHandler() = default;
};

// What the scripting object needs of the page that shows it; implemented by the page, used on its thread.
class UpdatePageHost {
public:
    // Enables or disables the frame's OK and Cancel buttons.
    virtual void enableFrameButtons(bool enabled) = 0;
    virtual void enableOk(bool enabled) = 0;
    // Ends the frame as its OK button would (apply, then close).
    virtual void closeWithOk() = 0;
    // An error box owned by the page.
    virtual void showError(std::string_view text, std::string_view caption) = 0;

protected:
    ~UpdatePageHost() = default;
};

constexpr CLSID CLSID_UserUpdates = makeGuid("2BE9B35C-8E72-479A-B1A4-7C590DC4A9DD");
constexpr CLSID CLSID_UserUiHandler = makeGuid("DAD5D31F-74E1-46F5-9C6E-2BCFF2F6D33D");
constexpr CLSID CLSID_UserHtmlExtension = makeGuid("8404F3DD-B3A7-462B-AF2B-14B5BCA5893A");
constexpr GUID LIBID_UpdatesLib = makeGuid("A8F57438-06A4-4437-B624-C7AAE6662602");
