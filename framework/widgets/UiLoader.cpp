#include "UiLoader.h"

#include "IpAddressEdit.h"
#include "ListControl.h"
#include "Resources.h"
#include "TabControl.h"
#include "WindowWidgets.h"

#include <QCoreApplication>
#include <QFile>
#include <QIcon>
#include <QPushButton>
#include <QSet>
#include <QUiLoader>

namespace fw {
namespace {

// A template is a few kilobytes.
constexpr qint64 kMaxTemplateSize = 1 << 20;

const QSet<QString>& StandardClasses() {
    static const QSet<QString> classes = {"QWidget",   "QPushButton", "QCheckBox", "QRadioButton",
                                          "QComboBox", "QLineEdit",   "QLabel",    "QProgressBar",
                                          "QGroupBox", "QFrame",      "Line"};
    return classes;
}

class UiLoader : public QUiLoader {
public:
    UiLoader() {
        // Designer plugins are code: a language pack must not be able to pull any in.
        clearPluginPaths();
    }
    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override;

private:
    bool m_rootDone = false;
};

QWidget* UiLoader::createWidget(const QString& className, QWidget* parent, const QString& name) {
    QWidget* widget = nullptr;
    if (!m_rootDone) {
        m_rootDone = true;
        if (className == "QDialog")
            widget = new DialogWidget(parent);
        else if (className == "QWidget")
            widget = new PageWidget(parent);
    } else if (className == "IpAddressEdit") {
        widget = new IpAddressEdit(parent);
    } else if (className == "ListControl") {
        widget = new ListControl(parent);
    } else if (className == "TabControl") {
        widget = new TabControl(parent);
    } else if (StandardClasses().contains(className)) {
        widget = QUiLoader::createWidget(className, parent, name);
    }
    if (!widget)
        return nullptr; // a class the templates may not use: its subtree is left out
    widget->setObjectName(name);
    return widget;
}

} // namespace

QWidget* LoadDialogTemplate(UINT id, QWidget* parent, std::string* error) {
    const std::string relative = "dialogs/" + std::to_string(id) + ".ui";
    const std::string path = FindResource(relative);
    if (path.empty()) {
        if (error)
            *error = "no template " + std::to_string(id);
        return nullptr;
    }
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxTemplateSize) {
        if (error)
            *error = "cannot read template " + std::to_string(id);
        return nullptr;
    }
    // QUiLoader's constructor scans the library paths for Designer plugins and
    // loads them all (Qt Quick among them): code we never want and a slow start.
    const QStringList libraryPaths = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths({});
    UiLoader loader;
    QCoreApplication::setLibraryPaths(libraryPaths);
    QWidget* root = loader.load(&file, parent);
    if (!root) {
        if (error)
            *error = "template " + std::to_string(id) + ": " + loader.errorString().toStdString();
        return nullptr;
    }
    if (!dynamic_cast<DialogWidget*>(root) && !dynamic_cast<PageWidget*>(root)) {
        if (error)
            *error = "template " + std::to_string(id) + " is not a dialog";
        delete root;
        return nullptr;
    }
    // Enter must never press a button by itself: the dialog decides (PreTranslateMessage).
    for (QPushButton* button : root->findChildren<QPushButton*>())
        button->setAutoDefault(false);
    return root;
}

QIcon LoadIconResource(UINT id) {
    const std::string path = FindResource("icons/" + std::to_string(id) + ".png");
    return path.empty() ? QIcon() : QIcon(QString::fromStdString(path));
}

} // namespace fw
