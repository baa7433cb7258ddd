#pragma once
// The top-level widgets the template loader creates for dialogs and pages:
// they route closing and the dialog keys to their CDialog.
#include <QDialog>
#include <QWidget>

namespace fw {

class CDialog;

class DialogWidget : public QDialog {
public:
    explicit DialogWidget(QWidget* parent = nullptr);
    CDialog* owner = nullptr;
    // Ends the modal loop without asking the owner.
    void finish(int result) { QDialog::done(result); }

    void accept() override;
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

class PageWidget : public QWidget {
public:
    explicit PageWidget(QWidget* parent = nullptr);
};

} // namespace fw
