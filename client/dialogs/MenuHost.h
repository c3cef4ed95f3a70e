// MenuHost: what the menu commands need from the window the menus open on. The shell's main
// window is the one host; a menu whose parent is not one carries out Connect and Options as nothing.
#pragma once

class MenuHost {
public:
    // Connect when there is no connection, otherwise disconnect.
    virtual void ToggleConnection() = 0;
    virtual void ShowOptionsDialog() = 0;

protected:
    ~MenuHost() = default;
};
