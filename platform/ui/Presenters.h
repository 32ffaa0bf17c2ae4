#pragma once
// The process-wide presenters of modal choices: message boxes, popup menus, the colour chooser and the
// file dialogs.
// Each has a default that shows the real window; tests set presenters that answer by script. The
// presenters are kept with the application object, so every module of the process uses the same ones.
// Set them on the GUI thread; the caller keeps a presenter alive while it is set.
#include "platform/ui/Geometry.h"
#include "platform/ui/Window.h"

#include <array>
#include <optional>
#include <string>

namespace kf::ui {

class Menu;

struct MessageBoxRequest {
    Window owner;
    std::string text;
    std::string caption;
    unsigned style = 0; // MB_* flags
};

class MessageBoxPresenter {
public:
    // Answers IDOK, IDCANCEL, IDYES ... as the box would.
    virtual int show(const MessageBoxRequest& request) = 0;

protected:
    ~MessageBoxPresenter() = default;
};

struct MenuRequest {
    const Menu* menu = nullptr;
    Window owner;
    Point screenPoint;
    unsigned flags = 0; // TPM_* flags
};

class MenuPresenter {
public:
    // The chosen command id, or 0 when the menu was dismissed.
    virtual int choose(const MenuRequest& request) = 0;

protected:
    ~MenuPresenter() = default;
};

struct ColourRequest {
    Window owner;
    COLORREF initial = 0;
    std::array<COLORREF, 16>* customColours = nullptr; // read and updated by the chooser
    unsigned flags = 0;                                // CC_* flags
};

class ColourPresenter {
public:
    // The chosen colour, or nothing when the user cancelled.
    virtual std::optional<COLORREF> choose(const ColourRequest& request) = 0;

protected:
    ~ColourPresenter() = default;
};

class FileDialogPresenter;

void setMessageBoxPresenter(MessageBoxPresenter* presenter);
void setMenuPresenter(MenuPresenter* presenter);
void setColourPresenter(ColourPresenter* presenter);
void setFileDialogPresenter(FileDialogPresenter* presenter); // the presenter of FileDialogs.h
MessageBoxPresenter& messageBoxPresenter();
MenuPresenter& menuPresenter();
ColourPresenter& colourPresenter();
FileDialogPresenter& fileDialogPresenter();

} // namespace kf::ui
