#pragma once
// The framework's values and records under names windows.h leaves alone: it
// defines BN_CLICKED, LVN_GETDISPINFO, LVITEM, NMLVDISPINFO and others as
// macros, so a file that needs both includes this before Win32.h.
#include "Messages.h"
#include "Presenter.h"
#include "WinTypes.h"

#ifdef _WINDOWS_
#error "FrameworkValues.h goes before windows.h"
#endif

namespace fw::values {

using Nmhdr = fw::NMHDR;
using DispInfo = fw::NMLVDISPINFO;
using FindItem = fw::NMLVFINDITEM;
using CacheHint = fw::NMLVCACHEHINT;
using IpAddress = fw::NMIPADDRESS;

constexpr UINT kWmUser = fw::WM_USER;
constexpr UINT kGetDispInfo = fw::LVN_GETDISPINFO;
constexpr UINT kFindItem = fw::LVN_ODFINDITEM;
constexpr UINT kCacheHint = fw::LVN_ODCACHEHINT;
constexpr UINT kSelChanging = fw::TCN_SELCHANGING;
constexpr UINT kSelChange = fw::TCN_SELCHANGE;
constexpr UINT kFieldChanged = fw::IPN_FIELDCHANGED;
constexpr UINT kTextMask = fw::LVIF_TEXT;
constexpr UINT kFindString = fw::LVFI_STRING;
constexpr UINT kFindPartial = fw::LVFI_PARTIAL;
constexpr UINT kFindWrap = fw::LVFI_WRAP;

constexpr unsigned kYesNo = fw::MB_YESNO;
constexpr unsigned kYesNoCancel = fw::MB_YESNOCANCEL;
constexpr int kIdOk = fw::IDOK;
constexpr int kIdCancel = fw::IDCANCEL;
constexpr int kIdNo = fw::IDNO;

} // namespace fw::values
