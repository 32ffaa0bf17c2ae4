#pragma once
// The file manager's side of a folder command: the two interfaces a context-menu handler answers, as the
// shell defines them. A menu is the dialog kit's Menu; the folders arrive as a list of paths.
#include "platform/com/Unknown.h"
#include "platform/core/HResult.h"
#include "platform/core/Types.h"
#include "platform/ui/Menu.h"

#include <string>
#include <vector>

// QueryContextMenu flags.
constexpr unsigned CMF_NORMAL = 0x0;
constexpr unsigned CMF_DEFAULTONLY = 0x1;
// GetCommandString request types.
constexpr unsigned GCS_VERBA = 0x0;
constexpr unsigned GCS_HELPTEXTA = 0x1;
constexpr unsigned GCS_VALIDATEA = 0x2;
constexpr unsigned GCS_UNICODE = 0x4;

// A success code whose code part is n, as QueryContextMenu answers the number of command ids it used.
constexpr HRESULT menuResult(unsigned n) { return static_cast<HRESULT>(n & 0xFFFF); }

// The invocation record: verb holds the command offset in its low word, or points to a verb text.
struct CMINVOKECOMMANDINFO {
    DWORD cbSize = sizeof(CMINVOKECOMMANDINFO);
    DWORD fMask = 0;
    std::uintptr_t verb = 0;        // offset in the low word when the high bits are 0
    const char* verbText = nullptr; // a verb given as text (never offered by this handler)
};

struct IShellExtInit : IUnknown {
    static constexpr IID iid = makeGuid("000214E8-0000-0000-C000-000000000046");
    // The selected folders, in selection order.
    virtual HRESULT Initialize(const std::vector<std::string>& paths) = 0;

protected:
    ~IShellExtInit() = default;
};

struct IContextMenu : IUnknown {
    static constexpr IID iid = makeGuid("000214E4-0000-0000-C000-000000000046");
    virtual HRESULT QueryContextMenu(kf::ui::Menu& menu, unsigned index, unsigned idCmdFirst, unsigned idCmdLast,
                                     unsigned flags) = 0;
    virtual HRESULT InvokeCommand(const CMINVOKECOMMANDINFO* info) = 0;
    virtual HRESULT GetCommandString(std::uintptr_t command, unsigned type, unsigned* reserved, char* buffer,
                                     unsigned size) = 0;

protected:
    ~IContextMenu() = default;
};
