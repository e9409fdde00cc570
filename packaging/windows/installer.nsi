; The Windows installer of the launcher, made by scripts/windows with makensis. Defines passed in:
;   VERSION    the launcher's version (three numbers)
;   REVISION   the installer's revision of it (QEL_PACKAGE_REVISION), raised for a rebuild with other
;              settings: Windows then shows the rebuild as the newer version
;   FILES      an include of the staged folder's files: the macros INSTALL_FILES and REMOVE_FILES
;   OUTFILE    the installer to write
; It installs into Program Files, adds a Start-menu entry and an uninstaller, and the uninstaller removes
; exactly what was installed (and the folder, when nothing else is left in it). The Start-menu entry runs
; qel_start.exe, which starts the newest intact version of the launcher: the installed one, or one the
; launcher's own update brought into the player's folder (%LOCALAPPDATA%\QeL Orvandel Launcher\versions,
; which needs no elevation and which the uninstaller removes with the rest). It also makes the game
; folder that the launcher offers, C:\Program Files\Quellmoor 2.4.1c, one that its players may write: under
; UAC every player runs the launcher without elevation, and a folder in Program Files is otherwise theirs
; to read only. The uninstaller leaves the game folder where it is, since it holds the game.
; A 64-bit installer, like the programs it carries.
Target amd64-unicode
SetCompressor /SOLID lzma
!include "MUI2.nsh"

!define APP_NAME "QeL Orvandel Launcher"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QeL Orvandel Launcher"
; The launcher's default game folder (src/app/default_dir.cpp), which this installer, run elevated, opens to
; the players.
!define GAME_DIR "$PROGRAMFILES64\Quellmoor 2.4.1c"
; The Users group (BUILTIN\Users) by its SID, which every Windows knows whatever its language calls the group.
!define USERS_SID "S-1-5-32-545"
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
!define MUI_FINISHPAGE_RUN "$INSTDIR\qel_start.exe"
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
    CreateShortcut "$SMPROGRAMS\${APP_NAME}\${APP_NAME}.lnk" "$INSTDIR\qel_start.exe" "" "$INSTDIR\qel_launcher.exe"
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

; The game folder, and the right of every user of the machine to change what it holds (Modify, passed on to
; every folder and file in it), as the client of a large PC game store does for its library folder; a game
; folder kept from an earlier installation keeps its files and gains the right. icacls ships with Windows
; (Vista and later); nsExec runs it without a console window and puts what it says in the installer's log.
Section "Složka hry"
    ClearErrors
    CreateDirectory "${GAME_DIR}"
    IfErrors 0 made
        MessageBox MB_ICONEXCLAMATION|MB_OK "Složku hry ${GAME_DIR} se nepodařilo vytvořit. Spouštěč do ní hru nestáhne; v jeho okně můžeš zvolit jinou složku." /SD IDOK
        Goto done
    made:
    nsExec::ExecToLog '"$SYSDIR\icacls.exe" "${GAME_DIR}" /grant *${USERS_SID}:(OI)(CI)M'
    Pop $0
    StrCmp $0 "0" done
        MessageBox MB_ICONEXCLAMATION|MB_OK "Složku hry ${GAME_DIR} se nepodařilo otevřít pro zápis všem uživatelům počítače (icacls: $0). Spouštěč do ní hru stáhne, jen když poběží jako správce; v jeho okně můžeš zvolit jinou složku." /SD IDOK
    done:
SectionEnd

; The game folder (GAME_DIR) stays, with the game and the player's own files in it.
Section "Uninstall"
    !insertmacro REMOVE_FILES
    Delete "$INSTDIR\Odinstalovat.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\${APP_NAME}\${APP_NAME}.lnk"
    Delete "$SMPROGRAMS\${APP_NAME}\Odinstalovat.lnk"
    RMDir "$SMPROGRAMS\${APP_NAME}"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    ; The versions the launcher's own update brought for the player who uninstalls.
    SetShellVarContext current
    RMDir /r "$LOCALAPPDATA\${APP_NAME}"
SectionEnd
