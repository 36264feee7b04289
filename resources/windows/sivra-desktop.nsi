; The per-user installer of the Windows program, built with makensis (Debian's nsis package) by
; the build's sivra_installer target, which defines VERSION, PROGRAM (sivra-desktop.exe), ICON
; and OUTFILE. It installs into %LOCALAPPDATA%\Programs\Sivra without elevation, with a Start
; menu shortcut carrying the program's AppUserModelID and an entry in "Installed apps"; its
; uninstaller removes the program, the shortcut and the start-at-login values, and keeps the
; data home. A running Sivra is asked to quit first through its own channel (`--quit`).
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define APP_NAME "Sivra"
!define APP_EXE "sivra-desktop.exe"
!define APP_ID "Sivra.Desktop"
!define PUBLISHER "Sivra"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\SivraDesktop"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define STARTUP_APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
; How long a running Sivra has to quit before the user is asked: 120 looks, 250 ms apart.
!define QUIT_LOOKS 120

Name "${APP_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Sivra"
BrandingText "${APP_NAME} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${APP_NAME} installer"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Sivra Desktop developers"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${APP_EXE}"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "$(DataKept)"
!insertmacro MUI_UNPAGE_FINISH

!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString StillRuns ${LANG_ENGLISH} "Sivra is still running and did not quit when asked. Quit it from its settings window, then choose Retry."
LangString StillRuns ${LANG_SIMPCHINESE} "Sivra 仍在运行，请求退出后没有退出。请在它的设置窗口中退出 Sivra，然后选择“重试”。"
LangString DataKept ${LANG_ENGLISH} "Sivra was removed from this computer. Your settings and data were kept in $PROFILE\.sivra: delete that folder to remove them too."
LangString DataKept ${LANG_SIMPCHINESE} "Sivra 已从这台电脑上删除。你的设置和数据保留在 $PROFILE\.sivra 中：删除这个文件夹即可一并删除它们。"

; --- Shared by the installer and the uninstaller ---------------------------------------------

; Asks every Sivra that runs from $INSTDIR to quit, as `sivra-desktop.exe --quit` asks the shell
; of its data home: the default home's, and each home a start-at-login value names (a value
; starts the program with `--home <folder>`). Then waits, a bounded time, until the program file
; is no longer in use (a running program's file cannot be opened for writing); asks the user
; to quit it when it still runs, and gives up when they cancel.
!macro QUIT_RUNNING prefix
Function ${prefix}QuitRunning
  Push $0
  Push $1
  Push $2
  Push $3
  IfFileExists "$INSTDIR\${APP_EXE}" 0 quit_done
  DetailPrint "Asking a running Sivra to quit"
  ExecWait '"$INSTDIR\${APP_EXE}" --quit'
  StrCpy $0 0
  quit_homes:
    EnumRegValue $1 HKCU "${RUN_KEY}" $0
    StrCmp $1 "" quit_wait
    ReadRegStr $2 HKCU "${RUN_KEY}" $1
    Push $2
    Call ${prefix}StartsInstalledProgram
    Pop $3
    ${If} $3 == "home"
      ExecWait '$2 --quit'
    ${EndIf}
    IntOp $0 $0 + 1
    Goto quit_homes
  quit_wait:
    StrCpy $0 0
  quit_look:
    ClearErrors
    FileOpen $1 "$INSTDIR\${APP_EXE}" a
    IfErrors 0 quit_free
    IntOp $0 $0 + 1
    IntCmp $0 ${QUIT_LOOKS} 0 quit_pause 0
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(StillRuns)" /SD IDCANCEL IDRETRY quit_wait
    DetailPrint "Sivra still runs: nothing was changed"
    SetErrorLevel 2
    Quit
  quit_pause:
    Sleep 250
    Goto quit_look
  quit_free:
    FileClose $1
  quit_done:
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Whether the start-at-login command on the stack starts the program in $INSTDIR: "default"
; for the default data home, "home" for one it names, "" for another program's.
Function ${prefix}StartsInstalledProgram
  Exch $0
  Push $1
  Push $2
  StrCpy $1 '"$INSTDIR\${APP_EXE}"'
  StrLen $2 $1
  StrCpy $2 $0 $2
  ; StrCmp compares without regard to case, as Windows compares paths.
  ${If} $2 != $1
    StrCpy $0 ""
  ${Else}
    StrLen $2 $1
    StrCpy $2 $0 "" $2
    ${If} $2 == ""
      StrCpy $0 "default"
    ${Else}
      StrCpy $0 "home"
    ${EndIf}
  ${EndIf}
  Pop $2
  Pop $1
  Exch $0
FunctionEnd
!macroend
!insertmacro QUIT_RUNNING ""
!insertmacro QUIT_RUNNING "un."

; --- Installer --------------------------------------------------------------------------------

; The shortcut's AppUserModelID, as the program sets its own at start, so that the task bar
; groups its windows under the shortcut and a pinned Sivra is the same: written through the
; shortcut's IPropertyStore (PKEY_AppUserModel_ID) with the System plugin, as no plugin for it
; comes with nsis. $0: the shortcut's path.
!define CLSID_ShellLink "{00021401-0000-0000-C000-000000000046}"
!define IID_IShellLinkW "{000214F9-0000-0000-C000-000000000046}"
!define IID_IPersistFile "{0000010b-0000-0000-C000-000000000046}"
!define IID_IPropertyStore "{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}"
!define PKEY_AppUserModel "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}"
Function SetShortcutAppId
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $9
  StrCpy $9 "not set"
  System::Call 'ole32::CoCreateInstance(g "${CLSID_ShellLink}", p 0, i 1, g "${IID_IShellLinkW}", *p .r1) i .r2'
  ${If} $2 = 0
    ; IUnknown::QueryInterface, IPersistFile::Load(path, STGM_READWRITE)
    System::Call '$1->0(g "${IID_IPersistFile}", *p .r3) i .r2'
    ${If} $2 = 0
      System::Call '$3->5(w r0, i 2) i .r2'
      ${If} $2 = 0
        System::Call '$1->0(g "${IID_IPropertyStore}", *p .r4) i .r2'
        ${If} $2 = 0
          ; PROPERTYKEY {fmtid, pid 5}; PROPVARIANT {VT_LPWSTR, three reserved words, the text}.
          System::Call '*(&g16 "${PKEY_AppUserModel}", i 5) p .r5'
          System::Call '*(&w32 "${APP_ID}") p .r6'
          System::Call '*(&i2 31, &i2 0, &i2 0, &i2 0, p r6, p 0) p .r2'
          ; IPropertyStore::SetValue, ::Commit, ::Release; IPersistFile::Save(NULL, TRUE)
          System::Call '$4->6(p r5, p r2) i .r6'
          ${If} $6 = 0
            System::Call '$4->7() i .r6'
          ${EndIf}
          System::Free $2
          System::Free $5
          System::Call '$4->2()'
          ${If} $6 = 0
            System::Call '$3->6(p 0, i 1) i .r6'
            ${If} $6 = 0
              StrCpy $9 "set"
            ${EndIf}
          ${EndIf}
        ${EndIf}
      ${EndIf}
      System::Call '$3->2()'
    ${EndIf}
    System::Call '$1->2()'
  ${EndIf}
  DetailPrint "The shortcut's AppUserModelID ${APP_ID}: $9"
  Pop $9
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
FunctionEnd

Section "Sivra"
  SetShellVarContext current
  Call QuitRunning
  SetOutPath "$INSTDIR"
  File "/oname=${APP_EXE}" "${PROGRAM}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\${APP_EXE}" "" "$INSTDIR\${APP_EXE}" 0
  StrCpy $0 "$SMPROGRAMS\${APP_NAME}.lnk"
  Call SetShortcutAppId

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${APP_EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; --- Uninstaller ------------------------------------------------------------------------------

; Removes every start-at-login value that starts the program in $INSTDIR (one per data home),
; with the mark of its being switched off in Task Manager; another program's values stay.
Function un.RemoveRunValues
  StrCpy $0 0
  run_next:
    EnumRegValue $1 HKCU "${RUN_KEY}" $0
    StrCmp $1 "" run_done
    ReadRegStr $2 HKCU "${RUN_KEY}" $1
    Push $2
    Call un.StartsInstalledProgram
    Pop $3
    ${If} $3 == ""
      IntOp $0 $0 + 1
    ${Else}
      ; The values after it move up: the same index is looked at again.
      DeleteRegValue HKCU "${RUN_KEY}" $1
      DeleteRegValue HKCU "${STARTUP_APPROVED_KEY}" $1
    ${EndIf}
    Goto run_next
  run_done:
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.QuitRunning
  Call un.RemoveRunValues
  Delete "$SMPROGRAMS\${APP_NAME}.lnk"
  Delete "$INSTDIR\${APP_EXE}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DetailPrint "$(DataKept)"
SectionEnd
