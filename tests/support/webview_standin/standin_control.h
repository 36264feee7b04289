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

// The top document of the web view posts `message` (a string, as chrome.webview.postMessage
// does) with `source` as the document's address: WebMessageReceived is raised.
// E_INVALIDARG when the window has no web view, S_FALSE when its web messages are off.
using StandinPostWebMessageFunction = HRESULT(WINAPI*)(HWND window, const char* source, const char* message);

// The page asks for `uri` as a script would: WebResourceRequested is raised when a filter
// matches, and the response its handler set is read. A JSON object {"status", "reason",
// "headers", "body"}, or null when nothing answered. Valid until the thread's next call.
using StandinRequestFunction = const char*(WINAPI*)(HWND window, const char* uri);

}
