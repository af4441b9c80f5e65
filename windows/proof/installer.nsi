; Installs dialog_proof.exe with a Start-menu shortcut and an uninstaller.
;   makensis -DBUILD_DIR=/path/to/build [-DAMD64] installer.nsi
Unicode true
!ifdef AMD64
  Target amd64-unicode
  !define PROGFILES $PROGRAMFILES64
!else
  !define PROGFILES $PROGRAMFILES
!endif
Name "Tavrin Proof"
OutFile "${BUILD_DIR}/TavrinProofSetup.exe"
InstallDir "${PROGFILES}\TavrinProof"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Install"
  SetOutPath "$INSTDIR"
  File "${BUILD_DIR}/dialog_proof.exe"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\Tavrin Proof"
  ; The shortcut's working directory is the current output path.
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\Tavrin Proof\Tavrin Proof.lnk" "$INSTDIR\dialog_proof.exe" "" "$INSTDIR\dialog_proof.exe" 0
  WriteRegStr HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\TavrinProof" "DisplayName" "Tavrin Proof"
  WriteRegStr HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\TavrinProof" "UninstallString" '"$INSTDIR\Uninstall.exe"'
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\Tavrin Proof\Tavrin Proof.lnk"
  RMDir "$SMPROGRAMS\Tavrin Proof"
  Delete "$INSTDIR\dialog_proof.exe"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\TavrinProof"
SectionEnd
