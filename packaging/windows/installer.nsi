; The Windows installer of the launcher, made by scripts/windows with makensis. Defines passed in:
;   VERSION    the launcher's version (three numbers)
;   REVISION   the installer's revision of it (QEL_PACKAGE_REVISION), raised for a rebuild with other
;              settings: Windows then shows the rebuild as the newer version
;   FILES      an include of the staged folder's files: the macros INSTALL_FILES and REMOVE_FILES
;   OUTFILE    the installer to write
; It installs into Program Files, adds a Start-menu entry and an uninstaller, and the uninstaller removes
; exactly what was installed (and the folder, when nothing else is left in it).
; A 64-bit installer, like the programs it carries.
Target amd64-unicode
SetCompressor /SOLID lzma
!include "MUI2.nsh"

!define APP_NAME "QeL Orvandel Launcher"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QeL Orvandel Launcher"
!include "${FILES}"

Name "${APP_NAME}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${APP_NAME}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
VIProductVersion "${VERSION}.${REVISION}"
VIAddVersionKey /LANG=1029 "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=1029 "FileDescription" "Instalátor spouštěče hry Quellmoor 2.4.1c"
VIAddVersionKey /LANG=1029 "FileVersion" "${VERSION}.${REVISION}"
VIAddVersionKey /LANG=1029 "ProductVersion" "${VERSION}-${REVISION}"
VIAddVersionKey /LANG=1029 "CompanyName" "Orvandel"
VIAddVersionKey /LANG=1029 "LegalCopyright" "Orvandel"

!define MUI_ICON "${NSISDIR}\Contrib\Graphics\Icons\modern-install.ico"
!define MUI_UNICON "${NSISDIR}\Contrib\Graphics\Icons\modern-uninstall.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\qel_launcher.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Czech"

Section "Spouštěč"
    !insertmacro INSTALL_FILES
    WriteUninstaller "$INSTDIR\Odinstalovat.exe"
    CreateDirectory "$SMPROGRAMS\${APP_NAME}"
    CreateShortcut "$SMPROGRAMS\${APP_NAME}\${APP_NAME}.lnk" "$INSTDIR\qel_launcher.exe"
    CreateShortcut "$SMPROGRAMS\${APP_NAME}\Odinstalovat.lnk" "$INSTDIR\Odinstalovat.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}-${REVISION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Orvandel"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\qel_launcher.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Odinstalovat.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Odinstalovat.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    !insertmacro REMOVE_FILES
    Delete "$INSTDIR\Odinstalovat.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\${APP_NAME}\${APP_NAME}.lnk"
    Delete "$SMPROGRAMS\${APP_NAME}\Odinstalovat.lnk"
    RMDir "$SMPROGRAMS\${APP_NAME}"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
