#pragma once
// Message boxes with the system's button sets and icons. The box is shown by the process's message box
// presenter (Presenters.h); any thread may call, the box runs on the GUI thread and the caller waits.
#include "platform/ui/Window.h"

#include <string_view>
#include <vector>

namespace kf::ui {

constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_ABORTRETRYIGNORE = 0x2;
constexpr unsigned MB_YESNOCANCEL = 0x3;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_RETRYCANCEL = 0x5;
constexpr unsigned MB_CANCELTRYCONTINUE = 0x6;
constexpr unsigned MB_ICONHAND = 0x10;
constexpr unsigned MB_ICONERROR = MB_ICONHAND;
constexpr unsigned MB_ICONSTOP = MB_ICONHAND;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONEXCLAMATION = 0x30;
constexpr unsigned MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr unsigned MB_ICONASTERISK = 0x40;
constexpr unsigned MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr unsigned MB_DEFBUTTON1 = 0x000;
constexpr unsigned MB_DEFBUTTON2 = 0x100;
constexpr unsigned MB_DEFBUTTON3 = 0x200;
constexpr unsigned MB_APPLMODAL = 0x0000;
constexpr unsigned MB_SYSTEMMODAL = 0x1000;
constexpr unsigned MB_TASKMODAL = 0x2000;
constexpr unsigned MB_SETFOREGROUND = 0x10000;
constexpr unsigned MB_TOPMOST = 0x40000;
constexpr unsigned MB_TYPEMASK = 0xF;
constexpr unsigned MB_ICONMASK = 0xF0;
constexpr unsigned MB_DEFMASK = 0xF00;

// The answers of MB_CANCELTRYCONTINUE's Try Again and Continue buttons.
constexpr int IDTRYAGAIN = 10;
constexpr int IDCONTINUE = 11;

// Shows the box and answers the button pressed (IDOK, IDCANCEL, IDYES, IDNO, IDRETRY, IDABORT,
// IDIGNORE, IDTRYAGAIN, IDCONTINUE). An empty caption shows "Error", as the system's box does.
int messageBox(const Window& owner, std::string_view text, std::string_view caption, unsigned style);

// The answers a box of that style can give, in button order.
std::vector<int> messageBoxAnswers(unsigned style);
// The answer Escape gives, or 0 when the box cannot be closed without choosing (MB_YESNO,
// MB_ABORTRETRYIGNORE).
int messageBoxEscapeAnswer(unsigned style);

} // namespace kf::ui
