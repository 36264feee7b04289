// The test-only surface of the stand-in for the WebView2 runtime's EmbeddedBrowserWebView.dll.
// A test takes these functions with GetProcAddress from the stand-in's module. Text is UTF-8.
// A web view is named by the window that holds it (the parent its controller was created in);
// the calls that act on one run on the thread that created the web views, as the runtime
// raises its events there, and return when that is done.
#pragma once

#include <windows.h>

extern "C" {

// What the stand-in was asked to do and what it did, in order, as a JSON array of
// [what, detail] pairs: the environments' records for a null window, else the records of the
// web view in `window` since its controller was created. Valid until the thread's next call.
using StandinJournalFunction = const char*(WINAPI*)(HWND window);

// The bridge of the web view's top document posts `message` (JSON text) with `source` as the
// document's address, as it would: after the page secret it was handed last (the argument of
// the last takeSecret("...") in a script the host ran since the document began to load), or as
// it stands for {"kind":"hello"}. WebMessageReceived is raised. E_INVALIDARG when the window has
// no web view, S_FALSE when its web messages are off, E_PENDING when the document was handed no
// secret yet (the bridge would hold the message).
using StandinPostWebMessageFunction = HRESULT(WINAPI*)(HWND window, const char* source, const char* message);

// The top document's message channel carries `text` exactly as given, as a frame of the page
// or a script going round the bridge could post it. Results as StandinPostWebMessage's.
using StandinPostRawWebMessageFunction = HRESULT(WINAPI*)(HWND window, const char* source, const char* text);

// The page asks for a new window showing `uri` (window.open, a target=_blank link): the web
// view raises NewWindowRequested. S_OK when a handler marked it handled; S_FALSE when none did
// and the runtime opened a window of its own (a visible top-level window of class
// "StandinPopup" titled `uri`, closed with the web view); E_INVALIDARG when there is no web view.
using StandinOpenWindowFunction = HRESULT(WINAPI*)(HWND window, const char* uri);

// The page asks for `uri` as a script would: WebResourceRequested is raised when a filter
// matches, and the response its handler set is read. A JSON object {"status", "reason",
// "headers", "body"}, or null when nothing answered. Valid until the thread's next call.
using StandinRequestFunction = const char*(WINAPI*)(HWND window, const char* uri);

// The page moves its top frame to `uri` (`userInitiated`: by the user's click), and its server
// redirects it to `redirect` unless that is null; with `hold` the answer never comes (no
// document commits). NavigationStarting is raised for each; S_OK when the navigation went on,
// S_FALSE when a handler cancelled it (the page before stays), E_INVALIDARG with no web view.
using StandinNavigateFromPageFunction = HRESULT(WINAPI*)(HWND window, const char* uri, BOOL userInitiated, const char* redirect,
                                                        BOOL hold);

// A frame of the page moves to `uri`: FrameNavigationStarting is raised; S_OK, or S_FALSE when
// a handler cancelled it.
using StandinNavigateFrameFunction = HRESULT(WINAPI*)(HWND window, const char* uri);

// A link to a scheme another program handles (mailto:, a program's own): the web view raises
// LaunchingExternalUriScheme; S_OK when the program would start, S_FALSE when cancelled.
using StandinLaunchExternalFunction = HRESULT(WINAPI*)(HWND window, const char* uri);

// A process of the web view ends, of a COREWEBVIEW2_PROCESS_FAILED_KIND: ProcessFailed is raised.
// The browser process's end leaves the web view and its controller dead: every later call of
// theirs fails, as the runtime's do, until the host makes a new environment and controller.
// E_INVALIDARG when there is no web view.
using StandinFailProcessFunction = HRESULT(WINAPI*)(HWND window, int kind);

// The web view's next navigation fails with a COREWEBVIEW2_WEB_ERROR_STATUS before any document
// (as when the server cannot be reached): NavigationCompleted reports it, no ContentLoading.
using StandinFailNextNavigationFunction = HRESULT(WINAPI*)(HWND window, int status);

// The page's script is busy (TRUE: an endless loop) or free again (FALSE): while it is busy the
// scripts the host runs are held, and complete once it is free; the page's process's end fails
// them. E_INVALIDARG when there is no web view.
using StandinSetPageBusyFunction = HRESULT(WINAPI*)(HWND window, BOOL busy);
// A document of the page at `uri` opens a script dialog of a COREWEBVIEW2_SCRIPT_DIALOG_KIND with
// `message` (and, for a prompt, `initial` text): ScriptDialogOpening is raised. The host's answer
// is recorded as ("script-dialog", "<kind> accepted|dismissed <text>") once given: S_OK when it
// came as the event returned, S_FALSE when a handler took a deferral (it comes when that completes).
using StandinScriptDialogFunction = HRESULT(WINAPI*)(HWND window, const char* uri, int kind, const char* message,
                                                    const char* initial);

// An element of the page fills the web view: ContainsFullScreenElementChanged is raised, and the
// web view contains a full-screen element until the page leaves (not played here).
using StandinEnterFullScreenFunction = HRESULT(WINAPI*)(HWND window);

// The server of `uri` answers 401 with `challenge`: BasicAuthenticationRequested is raised. S_FALSE
// when a handler cancelled it (the page gets the server's refusal), S_OK when the runtime would
// show its own sign-in dialog.
using StandinSignInFunction = HRESULT(WINAPI*)(HWND window, const char* uri, const char* challenge);

// The user presses `key` (a virtual-key code), with Ctrl held or not, while the page has the
// keyboard: AcceleratorKeyPressed is raised. S_OK when a handler took the key, S_FALSE when the
// page gets it. Recorded as ("key", "[ctrl+]<key> taken|to the page").
using StandinPressKeyFunction = HRESULT(WINAPI*)(HWND window, UINT key, BOOL control);

// The user asks for a context menu whose entries have the names in `names` (a JSON array), at a
// place `editable` and with a `selection` or not: ContextMenuRequested is raised. The entries
// the runtime then shows as a JSON array, or null when a handler took the menu over (none
// shown). Valid until the thread's next call.
using StandinContextMenuFunction = const char*(WINAPI*)(HWND window, const char* names, BOOL editable, BOOL selection);

}
