// The question after a window's content process ended again and again, as a task dialog.
#include <windows.h>
#include <commctrl.h>

#include "base/win32.h"
#include "win32/win32_shell.h"

namespace shell::win32 {

namespace {

using base::win32::wide;

constexpr int kTryAgain = 1001;
constexpr int kQuit = 1002;

using TaskDialogIndirectFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// Version 6 of the common controls has it (the program's manifest asks for that version); an
// older one, none.
TaskDialogIndirectFunction taskDialogIndirect() {
    HMODULE controls = ::LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return controls == nullptr ? nullptr
                               : reinterpret_cast<TaskDialogIndirectFunction>(
                                     reinterpret_cast<void*>(::GetProcAddress(controls, "TaskDialogIndirect")));
}

RecoveryAnswer ask(HWND owner, const RecoveryTexts& texts) {
    const std::wstring title = wide(texts.title);
    const std::wstring message = wide(texts.message);
    const std::wstring tryAgain = wide(texts.tryAgain);
    const std::wstring quit = wide(texts.quit);
    if (auto dialog = taskDialogIndirect()) {
        const TASKDIALOG_BUTTON buttons[] = {{kTryAgain, tryAgain.c_str()}, {kQuit, quit.c_str()}};
        TASKDIALOGCONFIG config{};
        config.cbSize = sizeof config;
        config.hwndParent = owner;
        config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
        config.pszWindowTitle = title.c_str();
        config.pszMainIcon = TD_ERROR_ICON;
        config.pszContent = message.c_str();
        config.cButtons = 2;
        config.pButtons = buttons;
        config.nDefaultButton = kTryAgain;
        int pressed = 0;
        if (SUCCEEDED(dialog(&config, &pressed, nullptr, nullptr))) {
            return pressed == kQuit ? RecoveryAnswer::quit : RecoveryAnswer::tryAgain;
        }
    }
    // Without task dialogs: the system's own Retry and Cancel, with our question.
    const int pressed = ::MessageBoxW(owner, (message + L"\n\n" + tryAgain + L" / " + quit).c_str(), title.c_str(),
                                      MB_RETRYCANCEL | MB_ICONERROR | MB_SETFOREGROUND);
    return pressed == IDCANCEL ? RecoveryAnswer::quit : RecoveryAnswer::tryAgain;
}

}  // namespace

RecoveryPrompt Win32App::nativeRecoveryPrompt() {
    return [this](const std::string& window, const RecoveryTexts& texts, std::function<void(RecoveryAnswer)> answer) {
        HWND owner = nullptr;
        for (auto* candidate : windows()) {
            if (candidate->name() == window) {
                owner = candidate->handle();
            }
        }
        // The dialog runs a loop of its own: not inside the web view's event that led here.
        post([owner, texts, answer = std::move(answer)] { answer(ask(owner, texts)); });
    };
}

}  // namespace shell::win32
