; The Windows installer of the qv70 scanner driver: the scan module, the
; command module and the platform layer into the system folder for 32-bit
; DLLs, the TWAIN data source into twain_32, an example settings file, and
; an uninstaller listed under Add/Remove Programs. /S installs silently.
;
; makensis -DBIN=<folder of the built DLLs> -DSOURCE=<this folder>
;          -DOUTFILE=<qv70-setup.exe> -DVERSION=<x.y.z> qv70-setup.nsi

Unicode true
!ifndef BIN | SOURCE | OUTFILE | VERSION
  !error "BIN, SOURCE, OUTFILE and VERSION must be defined"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QV70"

Name "QV70 scanner driver"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\QV70"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Driver"
  ; A 32-bit installer's $SYSDIR is the folder of 32-bit DLLs on every
  ; Windows (SysWOW64 on 64-bit ones). The DLLs need no runtime DLL beyond
  ; the system's own.
  SetOutPath "$SYSDIR"
  File "${BIN}/QV70_32.dll"
  File "${BIN}/QV70drv.dll"
  File "${BIN}/qv70_platform.dll"
  SetOutPath "$WINDIR\twain_32"
  File "${BIN}/QV70.ds"
  ; The settings file is the user's once it exists: never overwritten, and
  ; removed again only when this installer put it there.
  IfFileExists "$WINDIR\qv70_32.ini" settings_kept
    SetOutPath "$WINDIR"
    File "${SOURCE}/qv70_32.ini"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "InstalledSettings" 1
  settings_kept:
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "QV70 scanner driver"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "qv70"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  ; A DLL still loaded by a running program goes at the next restart.
  Delete /REBOOTOK "$SYSDIR\QV70_32.dll"
  Delete /REBOOTOK "$SYSDIR\QV70drv.dll"
  Delete /REBOOTOK "$SYSDIR\qv70_platform.dll"
  Delete /REBOOTOK "$WINDIR\twain_32\QV70.ds"
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "InstalledSettings"
  StrCmp $0 "1" 0 settings_stay
    Delete "$WINDIR\qv70_32.ini"
  settings_stay:
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
