; The product's installer: the ASIO drivers and the control panel, installed
; together so that they meet. On 64-bit Windows both drivers go in, the 64-bit
; one in the folder and the 32-bit one in its x86 subfolder, under the same
; file name; on 32-bit Windows the 32-bit one alone. Built by scripts/package
; with makensis, which passes the build's product, version and files
; (package/README.md).
;
; Silent use: /S installs with the defaults (or, over an installed package, with
; the switches as they are), /D=FOLDER sets the folder (last, unquoted), and
;   /PLAYREC=0|1 /ASIOPAGE=0|1 /REMOTE=0|1 /AUTOSTART=0|1
; choose the optional components. Exit code 0 on success, non-zero on every
; failure, each with a line in "install.log" in the folder (or %TEMP%): 2 the
; install failed, 4 installed, but the log-on task could not be created,
; 3010 installed; a restart removes the old driver file a running host held.
; A first install that fails takes back what it did and leaves its log as
; %TEMP%\<product>-install.log.

Unicode true
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma
; A file that cannot be written is retried or ends the install, never skipped:
; a package with a file missing would not work.
AllowSkipFiles off

!ifndef PRODUCT | PRODUCT_NAME | VERSION | DRIVER_DLL | DRIVER_DLL32 | PANEL_EXE | OUTFILE | LICENCE | ICON
  !error "scripts/package passes PRODUCT, PRODUCT_NAME, VERSION (build/<tree>/package/product.nsh), DRIVER_DLL, DRIVER_DLL32, PANEL_EXE, OUTFILE, LICENCE and ICON"
!endif

!ifdef SIGN_COMMAND
  ; The uninstaller is signed as it is written into the installer, the
  ; installer once it is complete ("%1": the file).
  !uninstfinalize '"${SIGN_COMMAND}" "%1"'
  !finalize '"${SIGN_COMMAND}" "%1"'
!endif

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh
!include WinMessages.nsh
!include x64.nsh
!include WinVer.nsh

!define PANEL_TITLE "${PRODUCT_NAME} Audio Control Panel"
!define PANEL_PROGRAM "${PRODUCT}ACPL.exe"
!define DRIVER_FILE "${PRODUCT}ASIO.dll"
; The 32-bit driver's folder, in the install folder.
!define X86_DIR "$INSTDIR\x86"
!define SETTINGS_KEY "Software\ASIO\${PRODUCT}"
!define SWITCH_KEY "SOFTWARE\Orvi\${PRODUCT}"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define TASK_NAME "${PRODUCT_NAME} Audio Control Panel"
!define MENU_FOLDER "$SMPROGRAMS\${PRODUCT_NAME}"
!define IDC_EXIT 0x8050

Name "${PRODUCT_NAME} Audio"
Caption "${PRODUCT_NAME} Audio ${VERSION} Setup"
BrandingText "${PRODUCT_NAME} Audio ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Orvi\Q-7x"
Icon "${ICON}"
UninstallIcon "${ICON}"
VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT_NAME} Audio"
VIAddVersionKey /LANG=1033 "CompanyName" "Orvi"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT_NAME} Audio Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Orvi"

Var Log              ; install.log handle
Var PanelWasRunning  ; 1: the panel ran before and is started again
Var DriverHeld       ; 1: a running program held the old driver DLL (exit code 3010)
Var InstallingUser   ; whose log-on starts the panel
Var TaskFailed       ; 1: installed, but without the log-on task (exit code 4)
Var Fresh            ; 1: no package was installed; a failure takes all back
Var Failed           ; 1: the failure has been logged and shown

!define MUI_ABORTWARNING
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_COMPONENTSPAGE_SMALLDESC
; The install page stays once done, with what was done, until "Next".
!define MUI_FINISHPAGE_NOAUTOCLOSE
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start the control panel"
!define MUI_FINISHPAGE_RUN_FUNCTION StartPanel
!define MUI_FINISHPAGE_SHOWREADME ""
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Restart Windows now to finish replacing the driver"
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION RestartNow

!define MUI_WELCOMEPAGE_TEXT "Setup will install the ${PRODUCT_NAME} ASIO driver and its control panel on your computer.$\r$\n$\r$\nPlease close the audio programs that use the ${PRODUCT_NAME} first: a driver that a running program holds is only replaced for it after a restart.$\r$\n$\r$\nClick Next to continue."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${LICENCE}"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; A page's custom functions belong to the page inserted next.
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishShow
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; --- The install log: one line per step that matters, and every failure. ---

!macro LogLine text
  ${If} $Log != ""
    FileWrite $Log "${text}$\r$\n"
  ${EndIf}
  DetailPrint "${text}"
!macroend
!define LogLine "!insertmacro LogLine"

; Ends the install with `text`: logged, shown unless silent, exit code 2.
!macro Fail text
  ${LogLine} "error: ${text}"
  MessageBox MB_ICONSTOP|MB_OK "${text}" /SD IDOK
  StrCpy $Failed 1
  SetErrorLevel 2
  Abort "${text}"
!macroend
!define Fail "!insertmacro Fail"

; The files of the package, but its log. A driver may be held by a running
; host: then it goes at the next restart, and its folder with it.
!macro RemoveFiles
  Delete /REBOOTOK "$INSTDIR\${DRIVER_FILE}"
  Delete /REBOOTOK "$INSTDIR\${DRIVER_FILE}.old"
  Delete /REBOOTOK "${X86_DIR}\${DRIVER_FILE}"
  Delete /REBOOTOK "${X86_DIR}\${DRIVER_FILE}.old"
  Delete "$INSTDIR\${PANEL_PROGRAM}"
  Delete "$INSTDIR\orvilab.exe"
  Delete "$INSTDIR\LICENCE.txt"
  Delete "$INSTDIR\logon-task.xml"
  Delete "$INSTDIR\uninstall.exe"
!macroend

; The folder, if empty, and its parent (the publisher's), if empty too. A
; driver file that a running host holds goes at the next restart: the folder
; goes after it.
!macro RemoveFolder
  RMDir "${X86_DIR}"
  ${If} ${FileExists} "${X86_DIR}\${DRIVER_FILE}"
  ${OrIf} ${FileExists} "${X86_DIR}\${DRIVER_FILE}.old"
    RMDir /REBOOTOK "${X86_DIR}"
  ${EndIf}
  RMDir "$INSTDIR"
  ${If} ${FileExists} "$INSTDIR\${DRIVER_FILE}"
  ${OrIf} ${FileExists} "$INSTDIR\${DRIVER_FILE}.old"
  ${OrIf} ${FileExists} "${X86_DIR}\*.*"
    RMDir /REBOOTOK "$INSTDIR"
  ${EndIf}
  ${GetParent} "$INSTDIR" $0
  RMDir "$0"
!macroend

; The drivers' registrations, taken back by each driver itself through the
; regsvr32 of its architecture (the last one's DllUnregisterServer also
; removes the drivers' settings of this user), and where they find the panel.
!macro Unregister
  ${If} ${RunningX64}
    ${DisableX64FSRedirection}
    ExecWait '"$SYSDIR\regsvr32.exe" /u /s "$INSTDIR\${DRIVER_FILE}"' $0
    ${EnableX64FSRedirection}
  ${EndIf}
  ExecWait '"$SYSDIR\regsvr32.exe" /u /s "${X86_DIR}\${DRIVER_FILE}"' $0
  DeleteRegValue HKCU "${SETTINGS_KEY}" "ASIOCPL"
  DeleteRegKey /ifempty HKCU "${SETTINGS_KEY}"
  DeleteRegKey /ifempty HKCU "Software\ASIO"
!macroend

; --- The running panel: closed before files change, started again after. ---

!macro ClosePanel un
Function ${un}ClosePanel
  StrCpy $PanelWasRunning 0
  FindWindow $0 "#32770" "${PANEL_TITLE}"
  ${If} $0 == 0
    Return
  ${EndIf}
  StrCpy $PanelWasRunning 1
  SendMessage $0 ${WM_COMMAND} ${IDC_EXIT} 0 /TIMEOUT=5000
  ; It ends within a second (its shutdown waits half a second); allow 15.
  StrCpy $1 0
  ${Do}
    Sleep 250
    FindWindow $0 "#32770" "${PANEL_TITLE}"
    IntOp $1 $1 + 1
    ${If} $0 == 0
    ${OrIf} $1 >= 60
      ${ExitDo}
    ${EndIf}
  ${Loop}
  ${If} $0 != 0
    ${LogLine} "the running control panel did not end"
  ${Else}
    ${LogLine} "closed the running control panel"
  ${EndIf}
FunctionEnd
!macroend
!insertmacro ClosePanel ""
!insertmacro ClosePanel "un."

Function StartPanel
  ; The panel asks for administrator rights itself; the shell starts it so.
  ExecShell "open" "$INSTDIR\${PANEL_PROGRAM}"
FunctionEnd

Function RestartNow
  Reboot
FunctionEnd

Function FinishShow
  ; The restart box is only offered when a running program held the driver.
  ${If} $DriverHeld != 1
    ShowWindow $mui.FinishPage.ShowReadme ${SW_HIDE}
  ${EndIf}
FunctionEnd

; --- Components ---

Section "-Log"
  CreateDirectory "$INSTDIR"
  ClearErrors
  FileOpen $Log "$INSTDIR\install.log" a
  ${If} ${Errors}
    FileOpen $Log "$TEMP\${PRODUCT}-install.log" a
  ${EndIf}
  FileSeek $Log 0 END
  ${GetTime} "" "L" $0 $1 $2 $3 $4 $5 $6
  ${LogLine} "${PRODUCT_NAME} Audio ${VERSION}: install into $INSTDIR on $2-$1-$0 $4:$5:$6"
SectionEnd

; Puts a driver DLL into `folder`. A running host may hold the old DLL: a
; loaded DLL can be renamed though not replaced, so the new one takes its name
; at once (hosts started from now on load it) and the old file goes at the
; next restart.
!macro PlaceDriver folder source
  SetOutPath "${folder}"
  ${If} ${FileExists} "${folder}\${DRIVER_FILE}"
    ClearErrors
    Delete "${folder}\${DRIVER_FILE}"
    ${If} ${Errors}
      Delete "${folder}\${DRIVER_FILE}.old"
      ClearErrors
      Rename "${folder}\${DRIVER_FILE}" "${folder}\${DRIVER_FILE}.old"
      ${If} ${Errors}
        ${Fail} "The driver ${folder}\${DRIVER_FILE} is in use and cannot be replaced. Close your audio programs and run the setup again."
      ${EndIf}
      Delete /REBOOTOK "${folder}\${DRIVER_FILE}.old"
      StrCpy $DriverHeld 1
      ${LogLine} "a running program holds the old driver ${folder}\${DRIVER_FILE}: it stays in use there until that program ends; its file goes at the next restart"
    ${EndIf}
  ${EndIf}
  ClearErrors
  File "/oname=${DRIVER_FILE}" "${source}"
  ${If} ${Errors}
    ${Fail} "Files could not be written to ${folder}."
  ${EndIf}
!macroend

; Registers the driver in `folder` by its own DllRegisterServer, in the
; registry view of its architecture (`view`: 64 or 32), through the regsvr32
; of that architecture. The drivers of both architectures share one class
; identifier (the second registered takes the first one's); a class that an
; earlier install registered and that is no longer the driver's goes.
!macro RegisterDriver view folder
  SetRegView ${view}
  ReadRegStr $2 HKLM "Software\ASIO\${PRODUCT}" "CLSID"
  SetRegView lastused
  !if ${view} == 64
    ${DisableX64FSRedirection}
  !endif
  ExecWait '"$SYSDIR\regsvr32.exe" /s "${folder}\${DRIVER_FILE}"' $0
  !if ${view} == 64
    ${EnableX64FSRedirection}
  !endif
  ${If} $0 != 0
    ${Fail} "The ${view}-bit ASIO driver could not be registered (regsvr32 exit code $0)."
  ${EndIf}
  SetRegView ${view}
  ReadRegStr $3 HKLM "Software\ASIO\${PRODUCT}" "CLSID"
  ${If} $2 != ""
  ${AndIf} $2 != $3
    DeleteRegKey HKCR "CLSID\$2"
  ${EndIf}
  SetRegView lastused
  ${LogLine} "registered the ${view}-bit ASIO driver as $3"
!macroend

Section "Drivers and control panel" SecCore
  SectionIn RO
  Call ClosePanel

  StrCpy $DriverHeld 0
  ${If} ${RunningX64}
    !insertmacro PlaceDriver "$INSTDIR" "${DRIVER_DLL}"
  ${EndIf}
  !insertmacro PlaceDriver "${X86_DIR}" "${DRIVER_DLL32}"
  SetOutPath "$INSTDIR"
  ClearErrors
  File "/oname=${PANEL_PROGRAM}" "${PANEL_EXE}"
  File "/oname=LICENCE.txt" "${LICENCE}"
!ifdef LAB_TOOL
  File "/oname=orvilab.exe" "${LAB_TOOL}"
!endif
  ${If} ${Errors}
    ${Fail} "Files could not be written to $INSTDIR."
  ${EndIf}
  ${If} ${RunningX64}
    ${LogLine} "installed the 64- and 32-bit drivers and the control panel"
  ${Else}
    ${LogLine} "installed the 32-bit driver and the control panel"
  ${EndIf}
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ${If} ${RunningX64}
    !insertmacro RegisterDriver 64 "$INSTDIR"
  ${EndIf}
  !insertmacro RegisterDriver 32 "${X86_DIR}"

  ; Where the driver finds its panel, for the user who installs.
  WriteRegStr HKCU "${SETTINGS_KEY}" "ASIOCPL" "$INSTDIR\"

  ; The Start menu and the installed programs.
  SetShellVarContext all
  CreateDirectory "${MENU_FOLDER}"
  CreateShortCut "${MENU_FOLDER}\${PANEL_TITLE}.lnk" "$INSTDIR\${PANEL_PROGRAM}" "" "$INSTDIR\${PANEL_PROGRAM}" 0
  SetRegView 64
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME} Audio (ASIO drivers and control panel)"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Orvi"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PANEL_PROGRAM},0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
  SetRegView lastused
SectionEnd

; The panel's page switches: DWORDs it reads from the 32-bit registry view, as
; the 32-bit program it is.
!macro PageSwitch section value
  SetRegView 32
  ${If} ${SectionIsSelected} ${section}
    WriteRegDWORD HKLM "${SWITCH_KEY}" "${value}" 1
  ${Else}
    WriteRegDWORD HKLM "${SWITCH_KEY}" "${value}" 0
  ${EndIf}
  SetRegView lastused
!macroend

Section "Playback and recording pages" SecPlayRec
SectionEnd
Section "ASIO page" SecAsioPage
SectionEnd
Section /o "Network remote control" SecRemote
SectionEnd
Section "Start the control panel at log-on" SecAutostart
SectionEnd

Section "-Settings"
  !insertmacro PageSwitch ${SecPlayRec} "PlayRecPP"
  !insertmacro PageSwitch ${SecAsioPage} "AsioDrvPP"
  !insertmacro PageSwitch ${SecRemote} "RmtCtrlPP"
  ${LogLine} "wrote the control panel's page switches"

  ; At log-on, with the highest privileges the user has: the panel requires
  ; administrator rights, which a Run entry would ask for at every log-on.
  ${If} ${RunningX64}
    ${DisableX64FSRedirection}
  ${EndIf}
  nsExec::Exec '"$SYSDIR\schtasks.exe" /Delete /TN "${TASK_NAME}" /F'
  Pop $0
  ${If} ${SectionIsSelected} ${SecAutostart}
    Call WriteTaskDefinition
    ; The Task Scheduler service may still be starting (a machine that has
    ; just booted; seen under Wine on a new prefix): three tries, 2 s apart.
    StrCpy $1 0
    ${Do}
      nsExec::ExecToStack '"$SYSDIR\schtasks.exe" /Create /TN "${TASK_NAME}" /XML "$INSTDIR\logon-task.xml" /F'
      Pop $0
      Pop $2
      IntOp $1 $1 + 1
      ${If} $0 == 0
        ${ExitDo}
      ${EndIf}
      ${LogLine} "schtasks exit code $0 for the log-on task: $2"
      ${If} $1 >= 3
        ${ExitDo}
      ${EndIf}
      ${LogLine} "trying again"
      Sleep 2000
    ${Loop}
    ${If} $0 != 0
      ; The driver and the panel work without it: finish the install, say so,
      ; and end with exit code 4.
      StrCpy $TaskFailed 1
      ${LogLine} "error: the log-on task could not be created (schtasks exit code $0)"
      MessageBox MB_ICONEXCLAMATION|MB_OK "The control panel could not be set to start at log-on (schtasks exit code $0). Everything else is installed; start the panel from the Start menu." /SD IDOK
    ${Else}
      ${LogLine} "created the log-on task $\"${TASK_NAME}$\""
    ${EndIf}
  ${Else}
    Delete "$INSTDIR\logon-task.xml"
  ${EndIf}
  SetRegView 64
  ${If} ${SectionIsSelected} ${SecAutostart}
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "LogonTask" 1
  ${Else}
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "LogonTask" 0
  ${EndIf}
  SetRegView lastused
  ${If} ${RunningX64}
    ${EnableX64FSRedirection}
  ${EndIf}
SectionEnd

Section "-Finish"
  ${If} $PanelWasRunning == 1
    Call StartPanel
    ${LogLine} "started the control panel again"
  ${EndIf}
  ${If} $DriverHeld == 1
    SetRebootFlag true
    MessageBox MB_ICONINFORMATION|MB_OK "A running audio program still uses the previous driver until it ends. The new driver is in place for every program started from now on; the old file is removed when Windows restarts." /SD IDOK
  ${EndIf}
  ${If} $TaskFailed == 1
    SetErrorLevel 4
    ${LogLine} "done, without the log-on task (exit code 4)"
  ${ElseIf} $DriverHeld == 1
    ; What deployment tools know as "installed; a restart completes it".
    SetErrorLevel 3010
    ${LogLine} "done; the old driver file goes at the next restart (exit code 3010)"
  ${Else}
    ${LogLine} "done"
  ${EndIf}
  FileClose $Log
  StrCpy $Log ""
SectionEnd

LangString DESC_SecCore ${LANG_ENGLISH} "The ASIO driver ${DRIVER_FILE} for 64- and 32-bit programs and the control panel ${PANEL_PROGRAM}."
LangString DESC_SecPlayRec ${LANG_ENGLISH} "The panel shows and sets the Windows playback and recording formats, levels and inputs."
LangString DESC_SecAsioPage ${LANG_ENGLISH} "The panel shows the ASIO driver's state and sets its buffer length and bit depth."
LangString DESC_SecRemote ${LANG_ENGLISH} "A UDP service that controllers on your network can use. It has no authentication: anyone on your network can change the device's settings."
LangString DESC_SecAutostart ${LANG_ENGLISH} "A scheduled task starts the panel (in the notification area) when you log on."
!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecCore} $(DESC_SecCore)
  !insertmacro MUI_DESCRIPTION_TEXT ${SecPlayRec} $(DESC_SecPlayRec)
  !insertmacro MUI_DESCRIPTION_TEXT ${SecAsioPage} $(DESC_SecAsioPage)
  !insertmacro MUI_DESCRIPTION_TEXT ${SecRemote} $(DESC_SecRemote)
  !insertmacro MUI_DESCRIPTION_TEXT ${SecAutostart} $(DESC_SecAutostart)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; The task: at the installing user's log-on, the panel with the highest
; privileges, no time limit. The definition stays beside the panel: it is what
; was registered, for anyone who needs to see or register it again.
Function WriteTaskDefinition
  FileOpen $0 "$INSTDIR\logon-task.xml" w
  FileWriteUTF16LE /BOM $0 '<?xml version="1.0" encoding="UTF-16"?>$\r$\n'
  FileWriteUTF16LE $0 '<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">$\r$\n'
  FileWriteUTF16LE $0 '  <RegistrationInfo><Description>Starts the ${PANEL_TITLE} at log-on.</Description></RegistrationInfo>$\r$\n'
  FileWriteUTF16LE $0 '  <Triggers><LogonTrigger><Enabled>true</Enabled><UserId>$InstallingUser</UserId></LogonTrigger></Triggers>$\r$\n'
  FileWriteUTF16LE $0 '  <Principals><Principal id="Author"><UserId>$InstallingUser</UserId><LogonType>InteractiveToken</LogonType><RunLevel>HighestAvailable</RunLevel></Principal></Principals>$\r$\n'
  FileWriteUTF16LE $0 '  <Settings><MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy><DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries><StopIfGoingOnBatteries>false</StopIfGoingOnBatteries><ExecutionTimeLimit>PT0S</ExecutionTimeLimit><Enabled>true</Enabled></Settings>$\r$\n'
  FileWriteUTF16LE $0 '  <Actions Context="Author"><Exec><Command>$INSTDIR\${PANEL_PROGRAM}</Command></Exec></Actions>$\r$\n'
  FileWriteUTF16LE $0 '</Task>$\r$\n'
  FileClose $0
FunctionEnd

; --- Start: the choices, from the command line or from what is installed ---

; Sets `section` from /NAME=0|1 on the command line; otherwise, over an
; installed package, from its page switch; otherwise it keeps its default.
!macro ChooseFrom section option value
  ClearErrors
  ${GetOptions} $CMDLINE "/${option}=" $0
  ${IfNot} ${Errors}
    ${If} $0 == 1
      !insertmacro SelectSection ${section}
    ${Else}
      !insertmacro UnselectSection ${section}
    ${EndIf}
  ${ElseIf} "${value}" != ""
    SetRegView 32
    ClearErrors
    ReadRegDWORD $0 HKLM "${SWITCH_KEY}" "${value}"
    SetRegView lastused
    ${IfNot} ${Errors}
      ${If} $0 != 0
        !insertmacro SelectSection ${section}
      ${Else}
        !insertmacro UnselectSection ${section}
      ${EndIf}
    ${EndIf}
  ${EndIf}
!macroend

Function .onInit
  SetRegView 64
  ; Over an installed package: its folder, unless /D= names another.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == ""
    StrCpy $Fresh 1
  ${EndIf}
  ${If} $0 != ""
  ${AndIf} $INSTDIR == "$PROGRAMFILES64\Orvi\Q-7x"
    StrCpy $INSTDIR $0
  ${EndIf}
  ; The playback and recording pages are for systems whose panel uses the
  ; Windows audio endpoints (Vista and later); older ones get the ASIO layout.
  ${IfNot} ${AtLeastWinVista}
    !insertmacro UnselectSection ${SecPlayRec}
  ${EndIf}
  !insertmacro ChooseFrom ${SecPlayRec} PLAYREC "PlayRecPP"
  !insertmacro ChooseFrom ${SecAsioPage} ASIOPAGE "AsioDrvPP"
  !insertmacro ChooseFrom ${SecRemote} REMOTE "RmtCtrlPP"
  ; The log-on task exists or not.
  ClearErrors
  ${GetOptions} $CMDLINE "/AUTOSTART=" $0
  ${IfNot} ${Errors}
    ${If} $0 == 0
      !insertmacro UnselectSection ${SecAutostart}
    ${EndIf}
  ${ElseIf} $0 == ""
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 != ""
      ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "LogonTask"
      ${If} $0 == 0
        !insertmacro UnselectSection ${SecAutostart}
      ${EndIf}
    ${EndIf}
  ${EndIf}
  SetRegView lastused
  ; Who the task starts the panel for: the user who installs.
  UserInfo::GetName
  Pop $InstallingUser
FunctionEnd

; A first install that fails takes back what it did: no half-installed
; driver stays behind. Its log goes to %TEMP%, where the failure can be read.
; A failed upgrade leaves the installed package as it is.
Function .onInstFailed
  SetErrorLevel 2
  ${If} $Failed != 1
    ; Only a file that could not be written ends an install without a word.
    ${LogLine} "error: a file could not be written to $INSTDIR"
  ${EndIf}
  ${If} $Fresh == 1
    ${If} ${FileExists} "$INSTDIR\${DRIVER_FILE}"
    ${OrIf} ${FileExists} "${X86_DIR}\${DRIVER_FILE}"
      !insertmacro Unregister
    ${EndIf}
    !insertmacro RemoveFiles
    ${LogLine} "took back this install: nothing of it is left but this log"
  ${EndIf}
  ${If} $Log != ""
    FileClose $Log
    StrCpy $Log ""
  ${EndIf}
  ${If} $Fresh == 1
  ${AndIf} ${FileExists} "$INSTDIR\install.log"
    Delete "$TEMP\${PRODUCT}-install.log"
    ClearErrors
    Rename "$INSTDIR\install.log" "$TEMP\${PRODUCT}-install.log"
    ${If} ${Errors}
      CopyFiles /SILENT "$INSTDIR\install.log" "$TEMP\${PRODUCT}-install.log"
    ${EndIf}
    Delete "$INSTDIR\install.log"
    !insertmacro RemoveFolder
  ${EndIf}
FunctionEnd

; --- Uninstall: everything the install wrote ---

Section "Uninstall"
  Call un.ClosePanel
  ${If} ${RunningX64}
    ${DisableX64FSRedirection}
  ${EndIf}
  nsExec::Exec '"$SYSDIR\schtasks.exe" /Delete /TN "${TASK_NAME}" /F'
  Pop $0
  ${If} ${RunningX64}
    ${EnableX64FSRedirection}
  ${EndIf}
  !insertmacro Unregister
  SetRegView 32
  DeleteRegKey HKLM "${SWITCH_KEY}"
  DeleteRegKey /ifempty HKLM "SOFTWARE\Orvi"
  DeleteRegKey /ifempty HKLM "Software\ASIO"
  SetRegView 64
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey /ifempty HKLM "Software\ASIO"
  SetRegView lastused

  SetShellVarContext all
  Delete "${MENU_FOLDER}\${PANEL_TITLE}.lnk"
  RMDir "${MENU_FOLDER}"

  !insertmacro RemoveFiles
  Delete "$INSTDIR\install.log"
  !insertmacro RemoveFolder
SectionEnd
