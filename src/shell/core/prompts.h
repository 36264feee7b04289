// What a page may raise outside its own drawing: the engine's sign-in, script dialogs (alert,
// confirm, prompt), the print dialog and full screen; and which entries of the engine's context
// menu stay. A frameless window has no address bar: a prompt over it speaks for the program, so
// only the window's trusted top document may raise one. Both backends ask here.
#pragma once

#include <string>
#include <string_view>

#include "core/trust.h"

namespace shell {

enum class Prompt { signIn, scriptDialog, print, fullScreen };

struct PromptRequest {
    Prompt kind = Prompt::scriptDialog;
    std::string topPage;  // the address of the top document committed now
    // What asked, where the engine names it: a sign-in's server, the frame of a script dialog on
    // WebView2. Empty where the engine does not say which frame asked.
    std::string from;
    // A frame of an origin the window does not trust has been in the page since it committed.
    bool foreignFrame = false;
};

// Allowed only for a top document of the asset origin or the window's dashboard origin. Where
// the engine names what asked, that must be of the top document's origin; where it does not,
// the request could come from any frame, so a page that holds a frame of another origin is
// refused (its own requests too: they cannot be told apart from the frame's).
bool promptAllowed(const PromptRequest& request, const PageTrust& trust);

// For the log: "a sign-in", "a script dialog", "printing", "full screen".
const char* promptName(Prompt kind);

// Whether a frame at `url` makes the page hold a frame of another origin (PromptRequest):
// anything but a document of the asset origin or the dashboard origin, blank frames included.
bool foreignFrame(std::string_view url, const PageTrust& trust);

// The entries of the engine's context menu, as far as the shell tells them apart.
enum class MenuAction { cut, copy, paste, selectAll, other };

// Where the menu was asked for: in an editable field, on selected text.
struct MenuPlace {
    bool editable = false;
    bool selection = false;
};

// An application shows only editing: Cut, Paste and Select All in an editable field, Copy
// there or for a selection. Nothing that navigates, saves, prints or inspects.
bool menuActionKept(MenuAction action, MenuPlace place);

// A script for the start of every document of every frame, for an engine that raises no event
// when a page prints (WebView2): window.print does nothing in any document but a top document
// of the asset or dashboard origin.
std::string printGuardScript(const PageTrust& trust);

// A script for the top document that takes it out of full screen once it is there (now, or at
// its next change): an engine that lets the page's element fill the web view before the
// shell's refusal comes.
std::string leaveFullScreenScript();

}  // namespace shell
