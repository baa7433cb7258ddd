#pragma once
// The About box: the product line and the version read from the
// executable's own version block, in dotted form.
#include "ControlIds.h"
#include "Dialog.h"

#include <string>

class CAboutDlg : public fw::CDialog {
public:
    enum { IDD = IDD_ABOUT };
    CAboutDlg();

    // The value found with `keyFormat` (two hexadecimal placeholders for the
    // language and the code page of the first translation) in the version
    // block of the executable named "korvane"; empty when anything is missing,
    // also when the program runs under another file name.
    static std::string GetProductVersionText(const std::string& keyFormat);

protected:
    void DoDataExchange(fw::CDataExchange* pDX) override;
    fw::BOOL OnInitDialog() override;
};
