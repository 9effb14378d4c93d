#pragma once
// The Win32 owners: each kind of handle, key, view and period is one alias of
// UniqueAny with the call that closes it.
#include <windows.h>
#include <mmsystem.h>

#include "platform/unique_any.h"

namespace orvi {

// Events, threads, mappings, files: null and INVALID_HANDLE_VALUE hold nothing.
template <auto Close>
using BasicUniqueHandle = UniqueAny<HANDLE, Close, 0, -1>;
using UniqueHandle = BasicUniqueHandle<&::CloseHandle>;

using UniqueModule = UniqueAny<HMODULE, &::FreeLibrary>;
using UniqueMenu = UniqueAny<HMENU, &::DestroyMenu>;

// A timer resolution raised with timeBeginPeriod; holds the period, 0 when none.
using UniqueTimerPeriod = UniqueAny<UINT, &::timeEndPeriod>;
// Raises the timer resolution to `ms`; an empty owner when refused.
inline UniqueTimerPeriod RaiseTimerPeriod(UINT ms) {
  return UniqueTimerPeriod(::timeBeginPeriod(ms) == TIMERR_NOERROR ? ms : 0);
}

}  // namespace orvi
