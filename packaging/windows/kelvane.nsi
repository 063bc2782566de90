; The Windows installer of TAVRO Kelvane (`./dev windows-installer`, scripts/windows/installer.sh,
; which passes the defines below). Per user, no administrator: the program goes into
; %LOCALAPPDATA%\Programs\TAVRO Kelvane, with a Start-menu shortcut, an optional desktop shortcut,
; its entry in Apps & Features and a daily task for `kelvane.exe --backup` (as the Linux
; package's timer: 23:30, a run missed while the machine was off made up as soon as it can).
; The uninstaller removes only the files it installed and what the program wrote beside them
; (fontconfig's cache of the faces, the runtime probe's markers); the data folder
; %LOCALAPPDATA%\Corvana stays. Nothing is replaced or removed while the program runs.
;   VERSION   the program's version (2.2.3)
;   DEPLOY    the folder scripts/windows/deploy.sh laid out
;   UNINSTALL_FILES   an include of the Delete/RMDir lines for that folder's files
;   OUTFILE   the installer to write
;   ICON      the program's icon (kelvane.ico of the build), for the installer and the uninstaller
Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define PRODUCT "TAVRO Kelvane"
!define PUBLISHER "TAVRO"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define TASK "TAVRO Kelvane Backup"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!include "MUI2.nsh"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\kelvane.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; $0 with & < > " written as XML's entities, into $0.
Function XmlText
  Push $1
  Push $2
  Push $3
  StrCpy $1 ""
  StrCpy $3 0
  loop:
    StrCpy $2 $0 1 $3
    StrCmp $2 "" done
    StrCmp $2 "&" 0 +3
      StrCpy $2 "&amp;"
      Goto add
    StrCmp $2 "<" 0 +3
      StrCpy $2 "&lt;"
      Goto add
    StrCmp $2 ">" 0 +3
      StrCpy $2 "&gt;"
      Goto add
    StrCmp $2 '"' 0 add
      StrCpy $2 "&quot;"
    add:
    StrCpy $1 "$1$2"
    IntOp $3 $3 + 1
    Goto loop
  done:
  StrCpy $0 $1
  Pop $3
  Pop $2
  Pop $1
FunctionEnd

; Whether the installed program is running: Windows lets nobody write to a program file that a
; process has started from (the window, or the evening's --backup task), so kelvane.exe opened for
; writing tells. Sets $R0 to "running" or "".
!macro ProgramRunning un
Function ${un}ProgramRunning
  StrCpy $R0 ""
  IfFileExists "$INSTDIR\kelvane.exe" 0 done
  ClearErrors
  FileOpen $R1 "$INSTDIR\kelvane.exe" a
  IfErrors 0 +3
    StrCpy $R0 "running"
    Goto done
  FileClose $R1
  done:
FunctionEnd

; Nothing is replaced or removed while the program runs: a half-replaced program would not start
; and a half-removed one could not be uninstalled. Asked (Retry / Cancel) in the window; in silent
; mode the installer waits up to two minutes for it to close (a backup under way ends), then ends
; with exit code 2 and everything as it was.
Function ${un}WaitUntilClosed
  StrCpy $R2 0
  again:
  Call ${un}ProgramRunning
  StrCmp $R0 "running" 0 closed
  IfSilent 0 ask
    IntCmp $R2 120 gave_up
    IntOp $R2 $R2 + 1
    Sleep 1000
    Goto again
  ask:
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
    "${PRODUCT} is running. Close it (on every window it is open in) and click Retry.$\r$\n$\r$\nCancel leaves the installed program as it is." \
    IDRETRY again
  gave_up:
  DetailPrint "${PRODUCT} is running: nothing was changed. Close it and start this again."
  SetErrorLevel 2
  Quit
  closed:
FunctionEnd
!macroend
!insertmacro ProgramRunning ""
!insertmacro ProgramRunning "un."

Section "${PRODUCT}" SecProgram
  SectionIn RO
  SetShellVarContext current
  Call WaitUntilClosed
  SetOutPath "$INSTDIR"
  File /r "${DEPLOY}/*"
  ; fontconfig keeps its cache of the faces in the program's own folder, where the uninstaller
  ; removes it, rather than in the user's %LOCALAPPDATA%\fontconfig that other programs share. Its
  ; configuration (fonts\fonts.conf) reads conf.d before its own cache folders, and the first one
  ; that can be written is used. A path is only known here: a relative one would be the working
  ; folder's. fontconfig opens it by its narrow name: the folder's short (8.3) form keeps a name
  ; in other letters (a user's name in Urdu) readable there, where the volume has short names.
  GetFullPathName /SHORT $0 "$INSTDIR\fonts"
  StrCmp $0 "" 0 +2
    StrCpy $0 "$INSTDIR\fonts"
  StrCpy $0 "$0\cache"
  Call XmlText
  FileOpen $1 "$INSTDIR\fonts\conf.d\05-kelvane-cache.conf" w
  FileWrite $1 '<?xml version="1.0"?>$\r$\n<fontconfig>$\r$\n  <cachedir>$0</cachedir>$\r$\n</fontconfig>$\r$\n'
  FileClose $1
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\kelvane.exe" "" "$INSTDIR\kelvane.exe" 0 \
    SW_SHOWNORMAL "" "Front desk and back office of a radiology centre"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "https://support.tavro.example/kelvane"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kelvane.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  SectionGetSize ${SecProgram} $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Desktop shortcut" SecDesktop
  SetShellVarContext current
  CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\kelvane.exe" "" "$INSTDIR\kelvane.exe" 0 \
    SW_SHOWNORMAL "" "Front desk and back office of a radiology centre"
SectionEnd

; The task runs as the user who installs, only while that user is logged on (no password kept),
; with the user's own rights: today's backup file in the data folder, as the Backup screen writes it.
Section "Daily backup at 23:30" SecBackupTask
  StrCpy $0 "$INSTDIR\kelvane.exe"
  Call XmlText
  ; Kept beside the program: Wine and support can read what was registered (and register it again).
  StrCpy $1 "$INSTDIR\backup-task.xml"
  FileOpen $2 $1 w
  FileWriteUTF16LE /BOM $2 '<?xml version="1.0" encoding="UTF-16"?>$\r$\n'
  FileWriteUTF16LE $2 '<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">$\r$\n'
  FileWriteUTF16LE $2 "<RegistrationInfo><Author>${PUBLISHER}</Author><Description>${PRODUCT}: today's backup file, written every evening after the program's own 23:00 backup</Description></RegistrationInfo>$\r$\n"
  FileWriteUTF16LE $2 '<Triggers><CalendarTrigger><StartBoundary>2026-01-01T23:30:00</StartBoundary><Enabled>true</Enabled><ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay></CalendarTrigger></Triggers>$\r$\n'
  FileWriteUTF16LE $2 '<Principals><Principal id="Author"><LogonType>InteractiveToken</LogonType><RunLevel>LeastPrivilege</RunLevel></Principal></Principals>$\r$\n'
  FileWriteUTF16LE $2 '<Settings><StartWhenAvailable>true</StartWhenAvailable><DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries><StopIfGoingOnBatteries>false</StopIfGoingOnBatteries><MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy><ExecutionTimeLimit>PT2H</ExecutionTimeLimit><Enabled>true</Enabled></Settings>$\r$\n'
  FileWriteUTF16LE $2 '<Actions Context="Author"><Exec><Command>$0</Command><Arguments>--backup</Arguments></Exec></Actions>$\r$\n'
  FileWriteUTF16LE $2 '</Task>$\r$\n'
  FileClose $2
  nsExec::ExecToLog '"$SYSDIR\schtasks.exe" /Create /F /TN "${TASK}" /XML "$1"'
  Pop $0
  StrCmp $0 "0" +2
    DetailPrint "The daily backup task could not be made (schtasks: $0); the program's own backups still run while it is open."
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "The program, its libraries and its fonts."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecDesktop} "A shortcut on the desktop."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecBackupTask} "Writes today's backup file every evening at 23:30 (or at the next log-in, when the computer was off), also when the program is closed."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Section "Uninstall"
  SetShellVarContext current
  Call un.WaitUntilClosed
  nsExec::ExecToLog '"$SYSDIR\schtasks.exe" /Delete /F /TN "${TASK}"'
  Pop $0
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  ; Only what was installed, and what the program writes beside itself (fontconfig's cache of the
  ; faces and its configuration, the runtime probe's markers): the folder may have been chosen by
  ; the user and hold other files.
  RMDir /r "$INSTDIR\fonts\cache"
  Delete "$INSTDIR\fonts\conf.d\05-kelvane-cache.conf"
  ; The document faces' working copies a program that was ended by force could not remove.
  Delete "$TEMP\kelvane-face-*.ttf"
  !include "${UNINSTALL_FILES}"
  Delete "$INSTDIR\runtime_verified.ok"
  Delete "$INSTDIR\runtime_failed.txt"
  Delete "$INSTDIR\backup-task.xml"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
