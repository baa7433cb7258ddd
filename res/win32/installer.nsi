; Korvane's Windows installer. Made by makensis from Debian's nsis:
;   makensis -DVERSION=2.0.0.7 -DBIN=<folder with the programs> -DDOCS=<docs folder>
;            -DICON=<korvane.ico> -DOUTFILE=<Korvane-2.0.0.7-setup.exe> installer.nsi
; Installs for all users into Program Files\Korvane, registers the .xls ODBC
; driver and an uninstaller; /S installs and uninstalls silently. The user's
; journals, logs and profile (%LOCALAPPDATA%\Korvane, the registry profile) stay.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!ifndef VERSION | BIN | DOCS | OUTFILE | ICON
  !error "VERSION, BIN, DOCS, ICON and OUTFILE must be defined"
!endif
!define PRODUCT "Korvane"
!define PUBLISHER "Korvane developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvane"
; The name programs that look for an "Excel" driver find, as on Linux.
!define ODBC_NAME "Korvane Excel Workbook Driver (*.xls)"
!define ODBC_DLL "korvane_xlsodbc.dll"
!define ODBCINST "Software\ODBC\ODBCINST.INI"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
Icon "${ICON}"
UninstallIcon "${ICON}"
VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) the Korvane developers"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Section "Korvane"
  SetOutPath "$INSTDIR"
  File "${BIN}\Korvane.exe"
  File "${BIN}\korvane-cli.exe"
  File "${BIN}\korvane-plcsim.exe"
  File "${BIN}\tarvo.dll"
  File "${BIN}\korvane_en.dll"
  File "${BIN}\korvane_kr.dll"
  File "${BIN}\${ODBC_DLL}"
  SetOutPath "$INSTDIR\doc"
  File "${DOCS}\user-guide.md"
  File "${DOCS}\plant.md"
  File "${DOCS}\protocol.md"
  SetOutPath "$INSTDIR\doc\screenshots"
  File "${DOCS}\screenshots\*.png"
  SetOutPath "$INSTDIR"

  ; The driver's entry, as the ODBC installer keeps it: a usage count that
  ; goes up with every installation of the same name.
  ReadRegDWORD $0 HKLM "${ODBCINST}\${ODBC_NAME}" "UsageCount"
  IntOp $0 $0 + 1
  WriteRegStr HKLM "${ODBCINST}\ODBC Drivers" "${ODBC_NAME}" "Installed"
  WriteRegStr HKLM "${ODBCINST}\${ODBC_NAME}" "Driver" "$INSTDIR\${ODBC_DLL}"
  WriteRegStr HKLM "${ODBCINST}\${ODBC_NAME}" "Setup" "$INSTDIR\${ODBC_DLL}"
  WriteRegStr HKLM "${ODBCINST}\${ODBC_NAME}" "APILevel" "1"
  WriteRegStr HKLM "${ODBCINST}\${ODBC_NAME}" "ConnectFunctions" "YYN"
  WriteRegStr HKLM "${ODBCINST}\${ODBC_NAME}" "DriverODBCVer" "03.00"
  WriteRegStr HKLM "${ODBCINST}\${ODBC_NAME}" "FileUsage" "1"
  WriteRegStr HKLM "${ODBCINST}\${ODBC_NAME}" "FileExtns" "*.xls"
  WriteRegStr HKLM "${ODBCINST}\${ODBC_NAME}" "SQLLevel" "0"
  WriteRegDWORD HKLM "${ODBCINST}\${ODBC_NAME}" "UsageCount" $0

  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\Korvane.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT} user guide.lnk" "$INSTDIR\doc\user-guide.md"

  WriteUninstaller "$INSTDIR\Uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Korvane.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  ; The driver goes when its last installation does.
  ReadRegDWORD $0 HKLM "${ODBCINST}\${ODBC_NAME}" "UsageCount"
  IntOp $0 $0 - 1
  IntCmp $0 0 remove remove keep
  remove:
    DeleteRegKey HKLM "${ODBCINST}\${ODBC_NAME}"
    DeleteRegValue HKLM "${ODBCINST}\ODBC Drivers" "${ODBC_NAME}"
    Goto driver_done
  keep:
    WriteRegDWORD HKLM "${ODBCINST}\${ODBC_NAME}" "UsageCount" $0
  driver_done:

  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT} user guide.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  Delete "$INSTDIR\Korvane.exe"
  Delete "$INSTDIR\korvane-cli.exe"
  Delete "$INSTDIR\korvane-plcsim.exe"
  Delete "$INSTDIR\tarvo.dll"
  Delete "$INSTDIR\korvane_en.dll"
  Delete "$INSTDIR\korvane_kr.dll"
  Delete "$INSTDIR\${ODBC_DLL}"
  RMDir /r "$INSTDIR\doc"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
