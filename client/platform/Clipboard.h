// Clipboard: the desktop's clipboard and primary selection as UTF-8 text. SDL 1.2 has no clipboard:
// where its video driver is X11 (as SDL's window-manager information tells), the clipboard speaks
// the X selection protocol on a connection of its own to the same display, with an unmapped window
// of its own, so SDL's event handling never sees its events. A small thread answers other programs'
// requests for a text the client offers. On any other driver there is no clipboard, which is no
// error: reading gives nothing and offering does nothing.
#pragma once

#include <cstddef>
#include <string>

enum class ClipboardSelection {
    Clipboard, // Ctrl+C and Ctrl+V
    Primary,   // the last selected text, pasted with the middle button
};

// The most bytes a read takes from another program.
constexpr std::size_t kClipboardMaxBytes = 65536;

// Connects to the display of SDL's window once the video mode is set; false (and no clipboard)
// when the driver is not X11 or the display cannot be reached. Calling it again does nothing.
bool Clipboard_Attach();
// Ends the answering thread and closes the connection; the offered texts are gone. Safe without
// an attach.
void Clipboard_Detach();
bool Clipboard_IsAttached();

// The selection's text as its owner gives it: UTF-8 as it comes (Latin-1 when the owner offers only
// that), at most kClipboardMaxBytes; empty when there is none, no clipboard, or the owner does not
// answer within a second. The text is not cleaned: the caller decides what it may hold.
std::string Clipboard_Read(ClipboardSelection selection);
// Offers the text as the selection's content until another program takes the selection over.
void Clipboard_Write(ClipboardSelection selection, const std::string& text);
