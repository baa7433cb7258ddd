#pragma once
// Wrappers of the controls a dialog binds with DDX_Control. Every operation
// is harmless on a wrapper that found no control, or a control of another
// kind (a faulty template): it does nothing and returns the "none" value.
#include "Wnd.h"

#include <cstdint>
#include <string>

namespace fw {

enum : int { BST_UNCHECKED = 0, BST_CHECKED = 1 };

// Makes a check box or radio button toggled by a screen reader or an
// automation tool behave as if clicked (BN_CLICKED reaches its dialog).
// Idempotent; needs the QApplication.
void InstallControlAccessibility();
enum : int { CB_ERR = -1 };

class CButton : public CWnd {
public:
    int GetCheck() const;
    void SetCheck(int check);
};

class CEdit : public CWnd {};

class CStatic : public CWnd {};

class CComboBox : public CWnd {
public:
    int AddString(const std::string& text);
    int GetCount() const;
    int GetCurSel() const;
    // Selects an entry without notifying (as the program's own change); -1 clears.
    int SetCurSel(int index);
    std::string GetLBText(int index) const;
};

class CProgressCtrl : public CWnd {
public:
    void SetRange(int lower, int upper);
    int SetPos(int position); // returns the previous position
};

class CIPAddressCtrl : public CWnd {
public:
    // Returns the number of fields that are not empty; empty fields count as 0.
    int GetAddress(DWORD& address) const;
    void SetAddress(DWORD address);
};

class CTabCtrl : public CWnd {
public:
    int InsertItem(int index, const std::string& text);
    int GetCurSel() const;
    int SetCurSel(int index); // returns the previous selection, -1 for none
    int GetItemCount() const;
};

class CListCtrl : public CWnd {
public:
    DWORD SetExtendedStyle(DWORD styles); // returns the previous styles
    int InsertColumn(int column, const std::string& heading, int format = LVCFMT_LEFT, int width = -1);
    int InsertItem(int item, const std::string& text);
    BOOL SetItemText(int item, int subItem, const std::string& text);
    // The bytes as set (owner data: the host's text).
    std::string GetItemText(int item, int subItem) const;
    BOOL DeleteAllItems();
    int GetItemCount() const;
    // Owner-data mode: the number of rows; the whole list is redrawn.
    void SetItemCount(int count);
    BOOL EnsureVisible(int item, BOOL partialOk);
    BOOL IsOwnerData() const;
    void SetOwnerData(BOOL ownerData);
};

} // namespace fw
