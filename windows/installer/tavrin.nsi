; Installer of the Windows edition: both programs in one folder, a spool
; folder that is the working directory of both, a Start-menu shortcut for the
; viewer, a start-up shortcut for the daemon, and the firewall opened for
; UDP port 513. The uninstaller takes all of that away again except the
; spool folder and its files, which are the only data the programs keep.
;
;   makensis -DBUILD_DIR=<dir with Tavrind.exe and Tavrin.exe> [-DAMD64] tavrin.nsi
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

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavrin"
; Both shortcuts start their program here: the spool directory is the
; working directory. It lies under ProgramData (all users' application data):
; every user can read it, and the daemon, which runs as whoever logs on, can
; write it once the Users group may modify its files (see below).
!define SPOOL "$APPDATA\Tavrin\spool"

Name "Tavrin"
OutFile "${BUILD_DIR}/${SETUP_NAME}"
InstallDir "${PROGRAMS_ROOT}\Tavrin"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetShellVarContext all
!ifdef AMD64
  SetRegView 64
!endif
FunctionEnd

Function un.onInit
  SetShellVarContext all
!ifdef AMD64
  SetRegView 64
!endif
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  File "${BUILD_DIR}/windows/daemon/Tavrind.exe"
  File "${BUILD_DIR}/windows/viewer/Tavrin.exe"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateDirectory "${SPOOL}"
  ; Files in ProgramData belong to the user who made them; another user's
  ; daemon must still be able to rewrite them.
  nsExec::ExecToLog 'icacls "${SPOOL}" /grant *S-1-5-32-545:(OI)(CI)M'
  Pop $0
  DetailPrint "icacls: $0"

  ; A shortcut takes the current output path as its working directory.
  SetOutPath "${SPOOL}"
  CreateDirectory "$SMPROGRAMS\Tavrin"
  CreateShortcut "$SMPROGRAMS\Tavrin\Tavrin.lnk" "$INSTDIR\Tavrin.exe" "" "$INSTDIR\Tavrin.exe" 0
  CreateShortcut "$SMSTARTUP\Tavrind.lnk" "$INSTDIR\Tavrind.exe" "" "$INSTDIR\Tavrind.exe" 0
  SetOutPath "$INSTDIR"

  ; Peers announce to port 513; without this rule their datagrams never
  ; arrive. An earlier install's rule goes first, so there is only ever one.
  nsExec::ExecToLog 'netsh advfirewall firewall delete rule name="Tavrind"'
  Pop $0
  nsExec::ExecToLog 'netsh advfirewall firewall add rule name="Tavrind" dir=in action=allow protocol=UDP localport=513'
  Pop $0
  DetailPrint "netsh add rule: $0"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Tavrin"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  nsExec::ExecToLog 'netsh advfirewall firewall delete rule name="Tavrind"'
  Pop $0
  Delete "$SMSTARTUP\Tavrind.lnk"
  Delete "$SMPROGRAMS\Tavrin\Tavrin.lnk"
  RMDir "$SMPROGRAMS\Tavrin"
  Delete "$INSTDIR\Tavrind.exe"
  Delete "$INSTDIR\Tavrin.exe"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; The spool folder and its files stay: they are the users' data.
SectionEnd
