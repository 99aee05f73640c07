; The per-user installer and uninstaller of a game shipped with the
; MarrowFields launcher. marrowfields-pack writes release.nsh beside a copy
; of this script (the product's names and version, and the release's file
; lists as macros), "payload", the install folder, and the studio's images
; when it gives them (finish.bmp, header.bmp), then runs makensis.
;
; Installer switches: /S silent, /D=FOLDER (last, unquoted) the folder.
; Uninstaller switches: /S silent (keeps the player's data), /REMOVEDATA
; removes the player's data as the box on its page does, /UPGRADE (used by
; a newer installer) removes the release's files only.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "release.nsh"
!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"
!include "WordFunc.nsh"

!define MF_EXE "MarrowFields.exe"
!define MF_SHELL "runtime\Release\cefclient.exe"
!define MF_UNINSTALLER "Uninstall.exe"
!define MF_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${MF_PRODUCT}"

Name "${MF_PRODUCT}"
OutFile "out.exe"
InstallDir "$LOCALAPPDATA\Programs\${MF_PRODUCT}"
InstallDirRegKey HKCU "${MF_KEY}" "InstallLocation"
BrandingText "${MF_PUBLISHER}"

!ifdef MF_ICON
  !define MUI_ICON "icon.ico"
  !define MUI_UNICON "icon.ico"
!endif
; The studio's own artwork in place of the stock images, checked by
; marrowfields-pack for kind and size (164x314 and 150x57, BMP).
!ifdef MF_FINISH_IMAGE
  !define MUI_WELCOMEFINISHPAGE_BITMAP "finish.bmp"
!endif
!ifdef MF_HEADER_IMAGE
  !define MUI_HEADERIMAGE
  !define MUI_HEADERIMAGE_BITMAP "header.bmp"
!endif
!ifdef MF_SIGN
  ; Signed before makensis packs it into the installer.
  !uninstfinalize 'sh ./sign-uninstaller "%1"' = 0
!endif

!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${MF_EXE}"
!insertmacro MUI_PAGE_FINISH

!define MUI_COMPONENTSPAGE_TEXT_TOP "Your saved games and settings are kept unless you tick the box below."
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${MF_VI_VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${MF_PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${MF_PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${MF_PRODUCT} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${MF_VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${MF_VERSION}"
!ifdef MF_COPYRIGHT
  VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "${MF_COPYRIGHT}"
!else
  !pragma warning disable 9100  ; no copyright given: none is shown
!endif

Var Upgrade

; A running program's file cannot be opened for writing with no sharing
; (the system holds its image), whatever windows it has or has not: that
; finds the windowless launcher and its browser shell without a change to
; either, and only copies running from this very folder.
!macro MF_RUNNING_TEST un
; Takes a file's path from the stack; leaves 1 there when it is in use.
Function ${un}mfInUse
  Exch $1
  Push $2
  Push $3
  System::Call 'kernel32::CreateFileW(w r1, i 0x40000000, i 0, p 0, i 3, i 0x80, p 0) p .r2 ?e'
  Pop $3
  StrCpy $1 0
  ${If} $2 == -1
    ${If} $3 = 32  ; ERROR_SHARING_VIOLATION
      StrCpy $1 1
    ${EndIf}
  ${Else}
    System::Call 'kernel32::CloseHandle(p r2)'
  ${EndIf}
  Pop $3
  Pop $2
  Exch $1
FunctionEnd

; Asks the player to close the game and try again; silent, it gives up at
; once. Ends the program with status 3 when the game still runs.
Function ${un}mfRefuseWhileRunning
  Push $0
  ${Do}
    Push "$INSTDIR\${MF_EXE}"
    Call ${un}mfInUse
    Pop $0
    ${If} $0 == 0
      Push "$INSTDIR\${MF_SHELL}"
      Call ${un}mfInUse
      Pop $0
    ${EndIf}
    ${If} $0 == 0
      Pop $0
      Return
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "${MF_PRODUCT} is running. Close the game, then choose Retry." \
      /SD IDCANCEL IDRETRY +2
    ${Break}
  ${Loop}
  SetErrorLevel 3
  Quit
FunctionEnd
!macroend
!insertmacro MF_RUNNING_TEST ""
!insertmacro MF_RUNNING_TEST "un."

Section "${MF_PRODUCT}" SecGame
  SectionIn RO
  Call mfRefuseWhileRunning
  ; An older release here: its own uninstaller removes its files (and so
  ; those this release no longer has), keeping the shortcuts, the entry
  ; and the player's data.
  ${If} ${FileExists} "$INSTDIR\${MF_UNINSTALLER}"
    ExecWait '"$INSTDIR\${MF_UNINSTALLER}" /S /UPGRADE _?=$INSTDIR'
  ${EndIf}
  !insertmacro MF_INSTALL_FILES
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\${MF_UNINSTALLER}"
  ; SetOutPath above is the shortcuts' working folder.
  CreateShortcut "$SMPROGRAMS\${MF_PRODUCT}.lnk" "$INSTDIR\${MF_EXE}" "" \
    "$INSTDIR\${MF_EXE}" 0

  WriteRegStr HKCU "${MF_KEY}" "DisplayName" "${MF_PRODUCT}"
  WriteRegStr HKCU "${MF_KEY}" "Publisher" "${MF_PUBLISHER}"
  WriteRegStr HKCU "${MF_KEY}" "DisplayVersion" "${MF_VERSION}"
  WriteRegStr HKCU "${MF_KEY}" "DisplayIcon" "$INSTDIR\${MF_EXE},0"
  WriteRegStr HKCU "${MF_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${MF_KEY}" "UninstallString" '"$INSTDIR\${MF_UNINSTALLER}"'
  WriteRegStr HKCU "${MF_KEY}" "QuietUninstallString" '"$INSTDIR\${MF_UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${MF_KEY}" "EstimatedSize" ${MF_SIZE_KB}
  WriteRegDWORD HKCU "${MF_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${MF_KEY}" "NoRepair" 1
SectionEnd

Section "Desktop shortcut" SecDesktop
  SetOutPath "$INSTDIR"
  CreateShortcut "$DESKTOP\${MF_PRODUCT}.lnk" "$INSTDIR\${MF_EXE}" "" \
    "$INSTDIR\${MF_EXE}" 0
SectionEnd

Section "-desktop shortcut declined"
  ${IfNot} ${SectionIsSelected} ${SecDesktop}
    Delete "$DESKTOP\${MF_PRODUCT}.lnk"
  ${EndIf}
SectionEnd

Function .onInit
  SetShellVarContext current
  ; Upgrading a copy that has no desktop shortcut: keep it without one.
  ReadRegStr $0 HKCU "${MF_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIfNot} ${FileExists} "$DESKTOP\${MF_PRODUCT}.lnk"
    !insertmacro UnselectSection ${SecDesktop}
  ${EndIf}
  ; An older release over a newer one only when the player says so (No is
  ; the default); a silent install goes ahead, as a store's roll-back does.
  ReadRegStr $0 HKCU "${MF_KEY}" "DisplayVersion"
  ${If} $0 != ""
    ${VersionCompare} $0 "${MF_VERSION}" $1
    ${If} $1 == 1
      MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
        "${MF_PRODUCT} $0 is installed, which is newer than ${MF_VERSION}. Replace it with ${MF_VERSION}?" \
        /SD IDYES IDYES +3
      SetErrorLevel 1
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "un.${MF_PRODUCT}"
  SectionIn RO
  ${If} $Upgrade == 0
    Call un.mfRefuseWhileRunning
  ${EndIf}
  !insertmacro MF_REMOVE_FILES
  ${If} $Upgrade == 0
    Delete "$SMPROGRAMS\${MF_PRODUCT}.lnk"
    Delete "$DESKTOP\${MF_PRODUCT}.lnk"
    DeleteRegKey HKCU "${MF_KEY}"
    Delete "$INSTDIR\${MF_UNINSTALLER}"
    ; Only when empty: anything the player put here stays.
    RMDir "$INSTDIR"
  ${EndIf}
SectionEnd

Section /o "un.Remove my saved games and settings" SecData
  ; Never the root of a drive, whatever the system says its folder is.
  ${If} $Upgrade == 0
  ${AndIf} $APPDATA != ""
    RMDir /r "$APPDATA\MarrowFields"
  ${EndIf}
SectionEnd

Function un.onInit
  SetShellVarContext current
  StrCpy $Upgrade 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/UPGRADE" $R1
  ${IfNot} ${Errors}
    StrCpy $Upgrade 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/REMOVEDATA" $R1
  ${IfNot} ${Errors}
  ${AndIf} $Upgrade == 0
    !insertmacro SelectSection ${SecData}
  ${EndIf}
FunctionEnd
