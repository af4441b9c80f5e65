; Installer of the Windows edition: both programs in one folder, a spool
; folder that is the working directory of both, a Start-menu shortcut for the
; viewer, the daemon as the Windows service "Tavrind", and the firewall
; opened for UDP port 513. The uninstaller takes all of that away again
; except the spool folder and its files, which are the only data the
; programs keep.
;
; The service runs whether or not anybody is logged on. Leaving its component
; out (on the components page, or /NOSERVICE on the command line, also with
; /S) puts the daemon in the Startup folder instead, as a window that runs
; while somebody is logged on.
;
;   makensis -DBUILD_DIR=<dir with Tavrind.exe and Tavrin.exe> [-DAMD64] tavrin.nsi
;   TavrinSetup.exe [/S] [/NOSERVICE] [/REACH=LIST]
;
; /REACH=LIST sets the daemon's reach (where its announcements go, and from
; where beyond its own networks it takes records): the service's value Reach
; beside its spool directory, or the /reach= of the Startup shortcut. Without
; it nothing is written, and a service installed before keeps the reach it
; had; the daemon checks the list when it starts and refuses one it cannot
; read.
;
; Without AMD64: the shipped 32-bit installer (x86 stub). With AMD64: the
; same installer for 64-bit builds of the programs (amd64 stub), for machines
; that cannot run 32-bit code.
Unicode true
!ifdef AMD64
  Target amd64-unicode
  !define PROGRAMS_ROOT "$PROGRAMFILES64"
  !define SETUP_NAME "TavrinSetup-x64.exe"
!else
  !define PROGRAMS_ROOT "$PROGRAMFILES"
  !define SETUP_NAME "TavrinSetup.exe"
!endif

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavrin"
; Both programs run here: the spool directory is their working directory. It
; lies under ProgramData (all users' application data), but keeps none of
; the rights it would inherit there, under which every user may add files:
; whoever could write a whod.* file there could make up a host. The service
; alone (its own SID, not every service of its account) may modify it, every
; user read it; the Users group may modify it only when the daemon is a
; window that runs as whoever logs on. SYSTEM and the administrators keep
; full control.
!define SPOOL "$APPDATA\Tavrin\spool"
; The service's own key. Its Parameters subkey, which only administrators may
; change, tells the service its spool directory: it starts in the system
; folder and must take its working directory from nothing that a user could
; set.
!define SERVICE "Tavrind"
!define SERVICE_KEY "SYSTEM\CurrentControlSet\Services\Tavrind"
!define EVENT_SOURCE_KEY "SYSTEM\CurrentControlSet\Services\EventLog\Application\Tavrind"
; The service's least account that can bind port 513 and write the spool.
!define SERVICE_ACCOUNT "NT AUTHORITY\LocalService"
!define USERS_SID "*S-1-5-32-545"
!define SPOOL_RIGHTS '/inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F'
; Every tool by its full path: a program of the same name in the folder the
; installer was started from (Downloads) would otherwise run, as administrator.
!define SC '"$SYSDIR\sc.exe"'
!define NET '"$SYSDIR\net.exe"'
!define NETSH '"$SYSDIR\netsh.exe"'
!define ICACLS '"$SYSDIR\icacls.exe"'

Name "Tavrin"
; -DOUT_DIR=<dir> puts the installer there instead of in BUILD_DIR.
!ifndef OUT_DIR
  !define OUT_DIR "${BUILD_DIR}"
!endif
OutFile "${OUT_DIR}/${SETUP_NAME}"
InstallDir "${PROGRAMS_ROOT}\Tavrin"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

; The reach as /REACH= gave it, and whether it was given at all.
Var Reach
Var ReachGiven

Page components
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function un.onInit
  SetShellVarContext all
!ifdef AMD64
  SetRegView 64
!endif
FunctionEnd

; A program still running from an earlier install (the daemon's window of
; a user logged on, in this session or another, or a viewer) cannot be
; replaced, but Windows lets it be renamed: it steps aside, and goes at the
; next restart if it still runs now. It runs on until its user logs off; the
; next start is the new program's.
!macro StepAside PROGRAM
  Delete "$INSTDIR\${PROGRAM}.old"
  ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
    Rename "$INSTDIR\${PROGRAM}" "$INSTDIR\${PROGRAM}.old"
    Delete /REBOOTOK "$INSTDIR\${PROGRAM}.old"
  ${EndIf}
!macroend

Section "-Programs"
  ; A service left running by an earlier install holds Tavrind.exe open.
  nsExec::ExecToLog '${NET} stop ${SERVICE}'
  Pop $0

  SetOutPath "$INSTDIR"
  !insertmacro StepAside "Tavrind.exe"
  !insertmacro StepAside "Tavrin.exe"
  File "${BUILD_DIR}/windows/daemon/Tavrind.exe"
  File "${BUILD_DIR}/windows/viewer/Tavrin.exe"
  ; The viewer's narrow face, which Windows lacks, loaded by the viewer for
  ; itself, and its licence.
  File "${BUILD_DIR}/windows/viewer/LiberationSansNarrow-Regular.ttf"
  File "${BUILD_DIR}/windows/viewer/LiberationSansNarrow-Bold.ttf"
  File "${BUILD_DIR}/windows/viewer/LiberationSansNarrow-LICENSE.txt"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateDirectory "${SPOOL}"
  ; A shortcut takes the current output path as its working directory.
  SetOutPath "${SPOOL}"
  CreateDirectory "$SMPROGRAMS\Tavrin"
  CreateShortcut "$SMPROGRAMS\Tavrin\Tavrin.lnk" "$INSTDIR\Tavrin.exe" "" "$INSTDIR\Tavrin.exe" 0
  SetOutPath "$INSTDIR"

  ; Peers announce to port 513; without this rule their datagrams never
  ; arrive. It lets in the daemon alone, on the office's networks (domain
  ; and private), not on public ones. An earlier install's rule goes first,
  ; so there is only ever one.
  nsExec::ExecToLog '${NETSH} advfirewall firewall delete rule name="Tavrind"'
  Pop $0
  nsExec::ExecToLog '${NETSH} advfirewall firewall add rule name="Tavrind" dir=in action=allow protocol=UDP localport=513 program="$INSTDIR\Tavrind.exe" profile=domain,private'
  Pop $0
  DetailPrint "netsh add rule: $0"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Tavrin"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

!macro ServiceSettings VERB
  nsExec::ExecToLog '${SC} ${VERB} ${SERVICE} binPath= "\"$INSTDIR\Tavrind.exe\" /service" start= auto obj= "${SERVICE_ACCOUNT}" DisplayName= "Tavrin status daemon"'
!macroend

Section "Tavrind as a Windows service" SecService
  ; An earlier install's service is set anew.
  !insertmacro ServiceSettings create
  Pop $0
  ${If} $0 != 0
    !insertmacro ServiceSettings config
    Pop $0
  ${EndIf}
  DetailPrint "sc: $0"
  ; The service's own SID in its token, which the spool folder's rights
  ; name: of all LocalService's services, it alone may modify the spool.
  nsExec::ExecToLog '${SC} sidtype ${SERVICE} unrestricted'
  Pop $0
  nsExec::ExecToLog '${ICACLS} "${SPOOL}" ${SPOOL_RIGHTS} "NT SERVICE\${SERVICE}":(OI)(CI)M ${USERS_SID}:(OI)(CI)RX'
  Pop $0
  DetailPrint "icacls: $0"
  nsExec::ExecToLog '${SC} description ${SERVICE} "Announces this machine (host name, uptime, memory load, the user at its console) to the other hosts of its /24 subnet on UDP port 513 every 3 minutes and keeps theirs in ${SPOOL} for the Tavrin viewer."'
  Pop $0
  ; Restarted a minute after each failure; the count starts anew after a day.
  nsExec::ExecToLog '${SC} failure ${SERVICE} reset= 86400 actions= restart/60000/restart/60000/restart/60000'
  Pop $0
  WriteRegStr HKLM "${SERVICE_KEY}\Parameters" "SpoolDirectory" "${SPOOL}"
  ${If} $ReachGiven == 1
    WriteRegStr HKLM "${SERVICE_KEY}\Parameters" "Reach" "$Reach"
  ${EndIf}

  ; The Event Viewer reads the reports' text from the message table in
  ; Tavrind.exe.
  WriteRegExpandStr HKLM "${EVENT_SOURCE_KEY}" "EventMessageFile" "$INSTDIR\Tavrind.exe"
  WriteRegDWORD HKLM "${EVENT_SOURCE_KEY}" "TypesSupported" 7

  ; The service replaces an earlier install's start-up shortcut.
  Delete "$SMSTARTUP\Tavrind.lnk"
  nsExec::ExecToLog '${NET} start ${SERVICE}'
  Pop $0
  DetailPrint "net start: $0"
SectionEnd

; Without the service: the daemon's window, started at every log-on and
; running as whoever logs on.
Section "-Daemon at log-on"
  ${IfNot} ${SectionIsSelected} ${SecService}
    nsExec::ExecToLog '${SC} delete ${SERVICE}'
    Pop $0
    DeleteRegKey HKLM "${EVENT_SOURCE_KEY}"
    ; Files in ProgramData belong to the user who made them; another user's
    ; daemon must still be able to rewrite them.
    nsExec::ExecToLog '${ICACLS} "${SPOOL}" ${SPOOL_RIGHTS} ${USERS_SID}:(OI)(CI)M'
    Pop $0
    DetailPrint "icacls: $0"
    SetOutPath "${SPOOL}"
    ${If} $ReachGiven == 1
      CreateShortcut "$SMSTARTUP\Tavrind.lnk" "$INSTDIR\Tavrind.exe" '"/reach=$Reach"' "$INSTDIR\Tavrind.exe" 0
    ${Else}
      CreateShortcut "$SMSTARTUP\Tavrind.lnk" "$INSTDIR\Tavrind.exe" "" "$INSTDIR\Tavrind.exe" 0
    ${EndIf}
    SetOutPath "$INSTDIR"
  ${EndIf}
SectionEnd

; TavrinSetup.msi installs the same programs, service and spool folder its
; own way, and each installer would undo the other's: one of them at a time.
; Its install leaves its product code here, in the 32-bit view of the
; registry, where the 32-bit package writes.
Function RefuseBesideWindowsInstaller
!ifdef AMD64
  SetRegView 32
!endif
  ReadRegStr $0 HKLM "Software\Tavrin" "ProductCode"
!ifdef AMD64
  SetRegView 64
!endif
  ${If} $0 != ""
    MessageBox MB_ICONSTOP|MB_OK "Tavrin is already installed by its Windows Installer package (TavrinSetup.msi). Uninstall that Tavrin first (Apps and Features, or msiexec /x $0), then run this installer." /SD IDOK
    ; Windows Installer's own code for "another version is installed".
    SetErrorLevel 1638
    Abort
  ${EndIf}
FunctionEnd

Function .onInit
  Call RefuseBesideWindowsInstaller
  SetShellVarContext all
!ifdef AMD64
  SetRegView 64
!endif
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/NOSERVICE" $R1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SecService}
  ${EndIf}
  StrCpy $ReachGiven 0
  ClearErrors
  ${GetOptions} $R0 "/REACH=" $Reach
  ${IfNot} ${Errors}
    StrCpy $ReachGiven 1
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ; The service is stopped before its program goes; net waits for it.
  nsExec::ExecToLog '${NET} stop ${SERVICE}'
  Pop $0
  nsExec::ExecToLog '${SC} delete ${SERVICE}'
  Pop $0
  DeleteRegKey HKLM "${EVENT_SOURCE_KEY}"
  nsExec::ExecToLog '${NETSH} advfirewall firewall delete rule name="Tavrind"'
  Pop $0
  Delete "$SMSTARTUP\Tavrind.lnk"
  Delete "$SMPROGRAMS\Tavrin\Tavrin.lnk"
  RMDir "$SMPROGRAMS\Tavrin"
  ; A program still running (another user's daemon window) goes at the
  ; next restart.
  Delete /REBOOTOK "$INSTDIR\Tavrind.exe"
  Delete /REBOOTOK "$INSTDIR\Tavrin.exe"
  Delete /REBOOTOK "$INSTDIR\Tavrind.exe.old"
  Delete /REBOOTOK "$INSTDIR\Tavrin.exe.old"
  Delete "$INSTDIR\LiberationSansNarrow-Regular.ttf"
  Delete "$INSTDIR\LiberationSansNarrow-Bold.ttf"
  Delete "$INSTDIR\LiberationSansNarrow-LICENSE.txt"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir /REBOOTOK "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; The spool folder and its files stay: they are the users' data.
SectionEnd
