// The questions when a window's page cannot be shown (its content process ended again and again)
// or does not answer, as task dialogs.
#include <windows.h>
#include <commctrl.h>

#include <span>

#include "base/win32.h"
#include "win32/win32_shell.h"

namespace shell::win32 {

namespace {

using base::win32::wide;

constexpr int kTryAgain = 1001;
constexpr int kQuit = 1002;
constexpr int kWait = 1003;
constexpr int kReload = 1004;

using TaskDialogIndirectFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// Version 6 of the common controls has it (the program's manifest asks for that version); an
// older one, none.
TaskDialogIndirectFunction taskDialogIndirect() {
    HMODULE controls = ::LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return controls == nullptr ? nullptr
                               : reinterpret_cast<TaskDialogIndirectFunction>(
                                     reinterpret_cast<void*>(::GetProcAddress(controls, "TaskDialogIndirect")));
}

// The button pressed (IDCANCEL for Esc or the close box); 0 without task dialogs.
int askInTaskDialog(HWND owner, const std::wstring& title, const std::wstring& message, PCWSTR icon,
                    std::span<const TASKDIALOG_BUTTON> buttons, int defaultButton) {
    auto dialog = taskDialogIndirect();
    if (!dialog) {
        return 0;
    }
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = icon;
    config.pszContent = message.c_str();
    config.cButtons = static_cast<UINT>(buttons.size());
    config.pButtons = buttons.data();
    config.nDefaultButton = defaultButton;
    int pressed = 0;
    return SUCCEEDED(dialog(&config, &pressed, nullptr, nullptr)) ? pressed : 0;
}

RecoveryAnswer ask(HWND owner, const RecoveryTexts& texts) {
    const std::wstring title = wide(texts.title);
    const std::wstring message = wide(texts.message);
    const std::wstring tryAgain = wide(texts.tryAgain);
    const std::wstring quit = wide(texts.quit);
    const TASKDIALOG_BUTTON buttons[] = {{kTryAgain, tryAgain.c_str()}, {kQuit, quit.c_str()}};
    if (const int pressed = askInTaskDialog(owner, title, message, TD_ERROR_ICON, buttons, kTryAgain); pressed != 0) {
        return pressed == kQuit ? RecoveryAnswer::quit : RecoveryAnswer::tryAgain;
    }
    // Without task dialogs: the system's own Retry and Cancel, with our question.
    const int pressed = ::MessageBoxW(owner, (message + L"\n\n" + tryAgain + L" / " + quit).c_str(), title.c_str(),
                                      MB_RETRYCANCEL | MB_ICONERROR | MB_SETFOREGROUND);
    return pressed == IDCANCEL ? RecoveryAnswer::quit : RecoveryAnswer::tryAgain;
}

// Reload is the default; Esc or the close box is a wait, which asks again if the page stays so.
HangAnswer ask(HWND owner, const HangTexts& texts) {
    const std::wstring title = wide(texts.title);
    const std::wstring message = wide(texts.message);
    const std::wstring wait = wide(texts.wait);
    const std::wstring reload = wide(texts.reload);
    const TASKDIALOG_BUTTON buttons[] = {{kWait, wait.c_str()}, {kReload, reload.c_str()}};
    if (const int pressed = askInTaskDialog(owner, title, message, TD_WARNING_ICON, buttons, kReload); pressed != 0) {
        return pressed == kReload ? HangAnswer::reload : HangAnswer::wait;
    }
    const int pressed = ::MessageBoxW(owner, (message + L"\n\n" + reload + L" / " + wait).c_str(), title.c_str(),
                                      MB_RETRYCANCEL | MB_ICONWARNING | MB_SETFOREGROUND);
    return pressed == IDRETRY ? HangAnswer::reload : HangAnswer::wait;
}

HWND windowNamed(Win32App& app, const std::string& name) {
    HWND owner = nullptr;
    for (auto* candidate : app.windowsAs<Win32Window>()) {
        if (candidate->name() == name) {
            owner = candidate->handle();
        }
    }
    return owner;
}

}  // namespace

RecoveryPrompt Win32App::nativeRecoveryPrompt() {
    return [this](const std::string& window, const RecoveryTexts& texts, std::function<void(RecoveryAnswer)> answer) {
        // The dialog runs a loop of its own: not inside the web view's event that led here.
        post([owner = windowNamed(*this, window), texts, answer = std::move(answer)] { answer(ask(owner, texts)); });
    };
}

HangPrompt Win32App::nativeHangPrompt() {
    return [this](const std::string& window, const HangTexts& texts, std::function<void(HangAnswer)> answer) {
        post([owner = windowNamed(*this, window), texts, answer = std::move(answer)] { answer(ask(owner, texts)); });
    };
}

}  // namespace shell::win32
