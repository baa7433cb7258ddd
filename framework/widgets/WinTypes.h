#pragma once
// Values and records of the window system that the program's code speaks:
// notification codes, styles and the notification records, with their
// Windows values so that code written against them reads the same.
#include "Messages.h"
#include "Presenter.h"

#include <string>

namespace fw {

using DWORD = std::uint32_t;
using INT_PTR = std::intptr_t;

enum : UINT { WM_KEYDOWN = 0x0100 };
enum : WPARAM { VK_TAB = 0x09, VK_RETURN = 0x0D, VK_ESCAPE = 0x1B, VK_F1 = 0x70 };

// Command notifications (WM_COMMAND).
enum : UINT { BN_CLICKED = 0, CBN_SELCHANGE = 1, EN_KILLFOCUS = 0x0200, EN_CHANGE = 0x0300 };

// WM_NOTIFY codes.
enum : UINT {
    LVN_FIRST = 0u - 100u,
    LVN_ODCACHEHINT = LVN_FIRST - 13,
    LVN_GETDISPINFO = LVN_FIRST - 50,
    LVN_ODFINDITEM = LVN_FIRST - 52,
    TCN_FIRST = 0u - 550u,
    TCN_SELCHANGE = TCN_FIRST - 1,
    TCN_SELCHANGING = TCN_FIRST - 2,
    IPN_FIRST = 0u - 860u,
    IPN_FIELDCHANGED = IPN_FIRST - 0,
};

enum : int { SW_HIDE = 0, SW_SHOW = 5 };
enum : UINT { MF_STRING = 0x0000, MF_SEPARATOR = 0x0800 };

// List control: extended styles, column formats, item masks, find flags.
enum : DWORD { LVS_EX_GRIDLINES = 0x1, LVS_EX_FULLROWSELECT = 0x20, LVS_EX_UNDERLINEHOT = 0x800 };
enum : int { LVCFMT_LEFT = 0, LVCFMT_RIGHT = 1, LVCFMT_CENTER = 2 };
enum : UINT { LVIF_TEXT = 0x1 };
enum : UINT { LVFI_STRING = 0x2, LVFI_PARTIAL = 0x8, LVFI_WRAP = 0x20 };

struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom = 0;
    UINT code = 0;
};

struct LVITEM {
    UINT mask = 0;
    int iItem = 0;
    int iSubItem = 0;
    char* pszText = nullptr; // the host copies the text here, cut to cchTextMax with the zero
    int cchTextMax = 0;
};

struct NMLVDISPINFO {
    NMHDR hdr;
    LVITEM item;
};

struct LVFINDINFO {
    UINT flags = 0;
    const char* psz = nullptr; // UTF-8 search text
};

struct NMLVFINDITEM {
    NMHDR hdr;
    int iStart = 0;
    LVFINDINFO lvfi;
};

struct NMLVCACHEHINT {
    NMHDR hdr;
    int iFrom = 0;
    int iTo = 0;
};

struct NMIPADDRESS {
    NMHDR hdr;
    int iField = 0;
    int iValue = 0; // -1 for an empty field
};

struct MSG {
    HWND hwnd;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

struct CRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

} // namespace fw
