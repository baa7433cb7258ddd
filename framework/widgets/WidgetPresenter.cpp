#include "WidgetPresenter.h"

#include "Messages.h"
#include "Wnd.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

namespace fw {
namespace {

QWidget* OwnerWidget(const void* owner) {
    auto* wnd = static_cast<const CWnd*>(owner);
    QWidget* widget = wnd ? wnd->GetWidget() : nullptr;
    if (!widget)
        widget = QApplication::activeWindow();
    return widget ? widget->window() : nullptr;
}

int ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    QMessageBox box(OwnerWidget(nullptr));
    box.setWindowTitle(ToQString(caption));
    box.setText(ToQString(text));
    box.setIcon((flags & 0xF0) == MB_ICONWARNING ? QMessageBox::Warning : QMessageBox::NoIcon);
    if ((flags & 0xF) == MB_YESNO) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes ? IDYES : IDNO;
    }
    if ((flags & 0xF) == MB_YESNOCANCEL) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::Cancel);
        const int answer = box.exec();
        return answer == QMessageBox::Yes ? IDYES : answer == QMessageBox::No ? IDNO : IDCANCEL;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return IDOK;
}

int ShowChoice(const ChoiceRequest& request) {
    QMessageBox box(OwnerWidget(request.owner));
    box.setWindowTitle(ToQString(request.caption));
    box.setText(ToQString(request.text));
    box.setIcon((request.icon & 0xF0) == MB_ICONWARNING ? QMessageBox::Warning : QMessageBox::Question);
    // The roles place the buttons as the desktop's own programs do.
    QPushButton* yes = box.addButton(ToQString(request.yes), QMessageBox::AcceptRole);
    QPushButton* no = box.addButton(ToQString(request.no), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(ToQString(request.cancel), QMessageBox::RejectRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(cancel);
    box.exec();
    const QAbstractButton* clicked = box.clickedButton();
    return clicked == yes ? IDYES : clicked == no ? IDNO : IDCANCEL;
}

std::optional<std::string> ShowSaveDialog(const SaveFileRequest& request) {
    QFileDialog dialog(OwnerWidget(request.owner));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The same dialog everywhere, so the default extension and the overwrite
    // question behave alike on every desktop.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.promptOverwrite);
    const QStringList filters = ConvertFilter(request.filter);
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);
    std::string extension = request.defaultExtension;
    if (!extension.empty() && extension.front() == '.')
        extension.erase(0, 1);
    dialog.setDefaultSuffix(ToQString(extension));
    if (!request.initialName.empty())
        dialog.selectFile(ToQString(request.initialName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return AddDefaultExtension(FromQString(dialog.selectedFiles().first()), extension);
}

} // namespace

QStringList ConvertFilter(const std::string& filter) {
    QStringList parts = ToQString(filter).split('|');
    QStringList result;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString name = parts[i].trimmed();
        QStringList patterns;
        for (const QString& p : parts[i + 1].split(';', Qt::SkipEmptyParts)) {
            const QString pattern = p.trimmed();
            if (!pattern.isEmpty())
                patterns << (pattern == "*.*" ? QString("*") : pattern);
        }
        if (name.isEmpty() && patterns.isEmpty())
            break; // the closing "||"
        if (patterns.isEmpty())
            patterns << "*";
        const QString joined = patterns.join(' ');
        // Qt reads the patterns from the last parentheses of the name.
        result << (name.endsWith("(" + joined + ")") ? name : QString("%1 (%2)").arg(name, joined));
    }
    return result;
}

std::string AddDefaultExtension(const std::string& path, const std::string& extension) {
    std::string ext = extension;
    if (!ext.empty() && ext.front() == '.')
        ext.erase(0, 1);
    if (ext.empty() || path.empty())
        return path;
    const QFileInfo info(ToQString(path));
    if (info.fileName().contains('.'))
        return path;
    return path + "." + ext;
}

int WidgetPresenter::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    int result = (flags & 0xF) == MB_YESNO ? IDNO : (flags & 0xF) == MB_YESNOCANCEL ? IDCANCEL : IDOK;
    RunOnUiThread([&] { result = ShowMessageBox(text, caption, flags); });
    return result;
}

int WidgetPresenter::AskChoice(const ChoiceRequest& request) {
    int result = IDCANCEL; // no box could be shown: nothing is given up
    RunOnUiThread([&] { result = ShowChoice(request); });
    return result;
}

std::optional<std::string> WidgetPresenter::SaveFile(const SaveFileRequest& request) {
    std::optional<std::string> result;
    RunOnUiThread([&] { result = ShowSaveDialog(request); });
    return result;
}

} // namespace fw
