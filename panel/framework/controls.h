#pragma once
// Small helpers over the controls of a dialog, by id. Each does one window
// call or two; they keep handlers readable and take no ownership.
#include <windows.h>

#include <cstdint>
#include <string>

namespace orvi::ui {

void SetText(HWND dialog, int id, const char* text);
std::string GetText(HWND dialog, int id);
void Show(HWND dialog, int id, bool shown);
bool IsShown(HWND dialog, int id);
void Enable(HWND dialog, int id, bool enabled);
void SetChecked(HWND dialog, int id, bool checked);
bool IsChecked(HWND dialog, int id);

// Drop-down lists.
void ComboAdd(HWND dialog, int id, const char* text);
void ComboInsert(HWND dialog, int id, int position, const char* text);
void ComboClear(HWND dialog, int id);
int ComboCount(HWND dialog, int id);
int ComboSelection(HWND dialog, int id);  // CB_ERR (-1) when none
void ComboSelect(HWND dialog, int id, int position);
std::string ComboItemText(HWND dialog, int id, int position);

// Tab strips.
void TabInsert(HWND dialog, int id, int position, const char* caption);
void TabDeleteAll(HWND dialog, int id);
int TabCount(HWND dialog, int id);
int TabSelection(HWND dialog, int id);
void TabSelect(HWND dialog, int id, int position);
void TabSetFocusItem(HWND dialog, int id, int position);
std::string TabCaption(HWND dialog, int id, int position);

// IP address fields (address in host byte order). Each changes the field
// only when it shows something else: a change redraws four edit boxes and
// notifies the parent four times, which a remote request pays for twice.
void SetIpAddress(HWND dialog, int id, uint32_t address);
void ClearIpAddress(HWND dialog, int id);
// The fields of every address control of `dialog` without margins: a narrow
// control then still shows three digits whole.
void FitIpAddressFields(HWND dialog);

// Vertical sliders.
void SliderSetRange(HWND dialog, int id, int minimum, int maximum);
void SliderSetPosition(HWND dialog, int id, int position);
int SliderPosition(HWND dialog, int id);

// A control's window rectangle in the dialog's client coordinates.
RECT ItemRect(HWND dialog, int id);

}  // namespace orvi::ui
