// WebViewHost's prompts and menus: the runtime's sign-in, script dialogs and full screen only as
// core/prompts.h allows (script dialogs the program's own, titled with its name: the runtime's
// are titled with the page's address), the context menu cut down to editing, and the settings
// that would make the web view act as a browser (its accelerator keys, swipes, pinch zoom,
// autofill) off. The runtime raises no event when a page prints: the print guard among the
// document scripts (printGuardScript) takes window.print from every document but a trusted top one.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "base/win32.h"
#include "core/prompts.h"
#include "win32/webview_host.h"
#include "win32/win32_shell.h"

namespace shell::win32 {

namespace {

using base::win32::narrow;
using base::win32::wide;

// By the names the runtime gives its menu's entries.
MenuAction menuActionNamed(const std::string& name) {
    if (name == "cut") return MenuAction::cut;
    if (name == "copy") return MenuAction::copy;
    if (name == "paste") return MenuAction::paste;
    if (name == "selectAll") return MenuAction::selectAll;
    return MenuAction::other;
}

// A dialog template in memory: a caption, the message, a field with the default text, OK and
// Cancel. Word-aligned parts as DLGTEMPLATE and DLGITEMTEMPLATE want them.
class PromptTemplate {
public:
    PromptTemplate(const std::wstring& title, const std::wstring& message) {
        header(title);
        item(7, 7, 236, 40, kMessage, SS_LEFT | SS_NOPREFIX, 0x0082, message);
        item(7, 50, 236, 14, kField, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 0x0081, L"");
        item(139, 70, 50, 14, IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 0x0080, L"OK");
        item(193, 70, 50, 14, IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 0x0080, L"Cancel");
    }
    LPCDLGTEMPLATEW get() const { return reinterpret_cast<LPCDLGTEMPLATEW>(words_.data()); }

    static constexpr int kMessage = 100;
    static constexpr int kField = 101;

private:
    void align() {
        if (words_.size() % 2 != 0) {
            words_.push_back(0);
        }
    }
    void add(DWORD value) {
        words_.push_back(static_cast<WORD>(value & 0xFFFF));
        words_.push_back(static_cast<WORD>(value >> 16));
    }
    void text(const std::wstring& value) {
        for (wchar_t c : value) {
            words_.push_back(static_cast<WORD>(c));
        }
        words_.push_back(0);
    }
    void header(const std::wstring& title) {
        add(DS_MODALFRAME | DS_CENTER | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU);
        add(WS_EX_TOPMOST);
        words_.push_back(4);  // items
        for (WORD v : {0, 0, 250, 91}) {
            words_.push_back(v);
        }
        words_.push_back(0);  // no menu
        words_.push_back(0);  // the standard class
        text(title);
        words_.push_back(9);
        text(L"Segoe UI");
    }
    void item(WORD x, WORD y, WORD cx, WORD cy, int id, DWORD style, WORD klass, const std::wstring& caption) {
        align();  // each item on a DWORD
        add(style | WS_CHILD | WS_VISIBLE);
        add(0);
        for (WORD v : {x, y, cx, cy}) {
            words_.push_back(v);
        }
        words_.push_back(static_cast<WORD>(id));
        words_.push_back(0xFFFF);
        words_.push_back(klass);
        text(caption);
        words_.push_back(0);  // no creation data
    }

    std::vector<WORD> words_;
};

struct PromptState {
    std::wstring initial;
    std::optional<std::wstring> answer;
};

INT_PTR CALLBACK promptProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) {
        ::SetWindowLongPtrW(dialog, DWLP_USER, lparam);
        ::SetDlgItemTextW(dialog, PromptTemplate::kField, reinterpret_cast<PromptState*>(lparam)->initial.c_str());
        return TRUE;
    }
    if (message == WM_COMMAND && (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL)) {
        auto* state = reinterpret_cast<PromptState*>(::GetWindowLongPtrW(dialog, DWLP_USER));
        if (LOWORD(wparam) == IDOK && state != nullptr) {
            wchar_t buffer[4096] = {};
            ::GetDlgItemTextW(dialog, PromptTemplate::kField, buffer, static_cast<int>(std::size(buffer)));
            state->answer = buffer;
        }
        ::EndDialog(dialog, LOWORD(wparam));
        return TRUE;
    }
    return FALSE;
}

std::optional<std::wstring> askForText(HWND owner, const std::wstring& title, const std::wstring& message,
                                       const std::wstring& initial) {
    PromptTemplate form(title, message);
    PromptState state{initial, std::nullopt};
    (void)::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), form.get(), owner, promptProc,
                                    reinterpret_cast<LPARAM>(&state));
    return state.answer;
}

}  // namespace

void WebViewHost::configurePrompts(ICoreWebView2Settings* settings) {
    (void)settings->put_AreDefaultScriptDialogsEnabled(FALSE);
    // With the menu's event, the runtime's menu stays, cut down to editing; without, none.
    (void)settings->put_AreDefaultContextMenusEnabled(webview_.as<ICoreWebView2_11>() ? TRUE : FALSE);
    auto held = Com<ICoreWebView2Settings>::share(settings);
    if (auto third = held.as<ICoreWebView2Settings3>()) {
        (void)third->put_AreBrowserAcceleratorKeysEnabled(FALSE);  // print, save, find, reload, zoom; editing keys stay
    }
    if (auto fourth = held.as<ICoreWebView2Settings4>()) {
        (void)fourth->put_IsPasswordAutosaveEnabled(FALSE);
        (void)fourth->put_IsGeneralAutofillEnabled(FALSE);
    }
    if (auto fifth = held.as<ICoreWebView2Settings5>()) {
        (void)fifth->put_IsPinchZoomEnabled(FALSE);
    }
    if (auto sixth = held.as<ICoreWebView2Settings6>()) {
        (void)sixth->put_IsSwipeNavigationEnabled(FALSE);
    }
}

void WebViewHost::addPromptHandlers() {
    EventRegistrationToken token{};
    auto alive = alive_;
    (void)webview_->add_ScriptDialogOpening(
        handler<ICoreWebView2ScriptDialogOpeningEventHandler>(
            [this, alive](ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* args) -> HRESULT {
                if (*alive) scriptDialogOpening(args);
                return S_OK;
            })
            .get(),
        &token);
    tokens_.push_back(token);
    (void)webview_->add_ContainsFullScreenElementChanged(
        handler<ICoreWebView2ContainsFullScreenElementChangedEventHandler>(
            [this, alive](ICoreWebView2* sender, IUnknown*) -> HRESULT {
                BOOL full = FALSE;
                // The element fills the web view (the window stays as it is): taken out again.
                if (*alive && sender != nullptr && SUCCEEDED(sender->get_ContainsFullScreenElement(&full)) && full &&
                    !window_.promptAsked(Prompt::fullScreen)) {
                    executeScript(leaveFullScreenScript());
                }
                return S_OK;
            })
            .get(),
        &token);
    tokens_.push_back(token);
    if (auto tenth = webview_.as<ICoreWebView2_10>()) {
        (void)tenth->add_BasicAuthenticationRequested(
            handler<ICoreWebView2BasicAuthenticationRequestedEventHandler>(
                [this, alive](ICoreWebView2*, ICoreWebView2BasicAuthenticationRequestedEventArgs* args) -> HRESULT {
                    LPWSTR uri = nullptr;
                    const std::string from = SUCCEEDED(args->get_Uri(&uri)) ? takeString(uri) : std::string();
                    // Cancelled, the page gets the server's refusal as it would after a dismissed dialog.
                    if (!*alive || !window_.promptAsked(Prompt::signIn, from.empty() ? "about:" : from)) {
                        (void)args->put_Cancel(TRUE);
                    }
                    return S_OK;
                })
                .get(),
            &token);
        tokens_.push_back(token);
    }
    if (auto eleventh = webview_.as<ICoreWebView2_11>()) {
        (void)eleventh->add_ContextMenuRequested(
            handler<ICoreWebView2ContextMenuRequestedEventHandler>(
                [this, alive](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) -> HRESULT {
                    if (*alive) contextMenuRequested(args);
                    return S_OK;
                })
                .get(),
            &token);
        tokens_.push_back(token);
    }
}

void WebViewHost::scriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventArgs* args) {
    COREWEBVIEW2_SCRIPT_DIALOG_KIND kind = COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
    (void)args->get_Kind(&kind);
    if (kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD) {
        // Where a window goes is the program's choice (core/navigation.h): a page cannot keep it.
        (void)args->Accept();
        return;
    }
    LPWSTR uri = nullptr;
    const std::string from = SUCCEEDED(args->get_Uri(&uri)) ? takeString(uri) : std::string();
    if (!window_.promptAsked(Prompt::scriptDialog, from.empty() ? "about:" : from)) {
        return;  // not accepted: alert returns, confirm is false, prompt null
    }
    // Shown once the event has returned, as the runtime wants a dialog of the host's.
    Com<ICoreWebView2Deferral> deferral;
    if (FAILED(args->GetDeferral(deferral.put())) || !deferral) {
        return;
    }
    auto held = Com<ICoreWebView2ScriptDialogOpeningEventArgs>::share(args);
    app_.post([this, alive = alive_, held, deferral, kind] {
        if (*alive) {
            answerScriptDialog(held.get(), kind);
        }
        (void)deferral->Complete();
    });
}

void WebViewHost::answerScriptDialog(ICoreWebView2ScriptDialogOpeningEventArgs* args, COREWEBVIEW2_SCRIPT_DIALOG_KIND kind) {
    LPWSTR text = nullptr;
    const std::wstring message = wide(SUCCEEDED(args->get_Message(&text)) ? takeString(text) : std::string());
    const std::wstring title = wide(app_.name());
    HWND owner = window_.handle();
    if (kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT) {
        LPWSTR initial = nullptr;
        const std::wstring start = wide(SUCCEEDED(args->get_DefaultText(&initial)) ? takeString(initial) : std::string());
        if (auto answer = askForText(owner, title, message, start)) {
            (void)args->put_ResultText(answer->c_str());
            (void)args->Accept();
        }
        return;
    }
    const bool asks = kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM;
    const int chosen = ::MessageBoxW(owner, message.c_str(), title.c_str(),
                                     (asks ? MB_OKCANCEL | MB_ICONQUESTION : MB_OK | MB_ICONINFORMATION) | MB_TOPMOST);
    if (chosen == IDOK) {
        (void)args->Accept();
    }
}

void WebViewHost::contextMenuRequested(ICoreWebView2ContextMenuRequestedEventArgs* args) {
    Com<ICoreWebView2ContextMenuTarget> target;
    Com<ICoreWebView2ContextMenuItemCollection> items;
    if (FAILED(args->get_ContextMenuTarget(target.put())) || !target || FAILED(args->get_MenuItems(items.put())) || !items) {
        (void)args->put_Handled(TRUE);  // no menu rather than the whole one
        return;
    }
    BOOL editable = FALSE;
    BOOL selection = FALSE;
    (void)target->get_IsEditable(&editable);
    (void)target->get_HasSelection(&selection);
    const MenuPlace place{editable != FALSE, selection != FALSE};
    UINT32 count = 0;
    (void)items->get_Count(&count);
    // From the end, so that the indexes still to look at stay as they were; separators and
    // submenus are entries of other names.
    for (UINT32 index = count; index-- > 0;) {
        Com<ICoreWebView2ContextMenuItem> item;
        LPWSTR name = nullptr;
        const bool named = SUCCEEDED(items->GetValueAtIndex(index, item.put())) && item && SUCCEEDED(item->get_Name(&name));
        if (!named || !menuActionKept(menuActionNamed(takeString(name)), place)) {
            (void)items->RemoveValueAtIndex(index);
        }
    }
    count = 0;
    (void)items->get_Count(&count);
    if (count == 0) {
        (void)args->put_Handled(TRUE);  // an empty menu is none
    }
}

}  // namespace shell::win32
