; The per-user setup of tidemark: no administrator, the program under the
; user's local programs folder, a Start-menu shortcut and an uninstaller in
; "Apps & features". The user's history and favourites are never touched.
;   makensis -DVERSION=1.0.4 -DSTAGE=<folder with tidemark.exe, WebView2Loader.dll, ui\> -DICON=<icon.ico> -DOUT=<setup.exe> tidemark.nsi
Unicode true
Target amd64-unicode
!include FileFunc.nsh
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!ifndef VERSION
  !error "VERSION is required"
!endif
!define PRODUCT "tidemark"
!define IDENTIFIER "com.ferngate.app"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "tidemark"
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

Name "${PRODUCT}"
OutFile "${OUT}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "LegalCopyright" "tidemark developers"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Asks a running copy to end as its tray menu's quit does, and waits for its
; instance window to go, so that its files can be replaced or removed.
!macro END_RUNNING_COPY un
Function ${un}EndRunningCopy
  Push $0
  Push $1
  Push $2
  System::Call 'user32::RegisterWindowMessageW(w "${IDENTIFIER}.quit") i .r1'
  StrCpy $2 0
  loop:
    ; HWND_MESSAGE (-3): the instance window is a message-only window.
    System::Call 'user32::FindWindowExW(p -3, p 0, w "${IDENTIFIER}.instance", p 0) p .r0'
    IntPtrCmp $0 0 gone
    IntCmp $2 0 0 +2 +2
      DetailPrint "Ending the running ${PRODUCT}..."
    System::Call 'user32::PostMessageW(p r0, i r1, p 0, p 0)'
    Sleep 200
    IntOp $2 $2 + 1
    IntCmp $2 50 0 loop
    DetailPrint "The running ${PRODUCT} did not end; its files may stay in use."
  gone:
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro END_RUNNING_COPY ""
!insertmacro END_RUNNING_COPY "un."

Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "tidemark"
  Call EndRunningCopy
  SetOutPath "$INSTDIR"
  File "${STAGE}\tidemark.exe"
  File "${STAGE}\WebView2Loader.dll"
  ; The page folder is replaced whole, so no file of an older page stays.
  RMDir /r "$INSTDIR\ui"
  SetOutPath "$INSTDIR\ui"
  File /r "${STAGE}\ui\*.*"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\tidemark.exe" "" "$INSTDIR\tidemark.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tidemark.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "tidemark developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; The page needs the WebView2 runtime, installed for the machine or for this user.
  ; A version of "0.0.0.0" is what a removed runtime leaves behind.
  SetRegView 64
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  StrCmp $0 "" +2
  StrCmp $0 "0.0.0.0" 0 runtime_found
  ReadRegStr $0 HKCU "Software\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  StrCmp $0 "" +2
  StrCmp $0 "0.0.0.0" 0 runtime_found
  ; Where to get it is said in words; the program's own message names the page.
  DetailPrint "The Microsoft Edge WebView2 runtime is not installed: get it from Microsoft's WebView2 download page."
  MessageBox MB_OK|MB_ICONEXCLAMATION "缺少 Microsoft Edge WebView2 运行时，${PRODUCT} 需要它才能显示界面。请在 Microsoft 网站的 WebView2 下载页面安装“Evergreen Runtime”，然后启动 ${PRODUCT}。" /SD IDOK
  runtime_found:
SectionEnd

Section "Uninstall"
  Call un.EndRunningCopy
  Delete "$INSTDIR\tidemark.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  RMDir /r "$INSTDIR\ui"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The web view's cache is ours to remove; history and favourites (roaming) stay.
  RMDir /r "$LOCALAPPDATA\${IDENTIFIER}\webview"
  RMDir "$LOCALAPPDATA\${IDENTIFIER}"
SectionEnd
