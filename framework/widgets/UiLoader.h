#pragma once
// Builds dialogs from the .ui templates of a language module. Templates are
// outside input: only the widget classes the program's templates use can be
// created, and no Designer plugin is ever loaded.
#include "Messages.h"

#include <QUiLoader>

#include <string>

class QIcon;

namespace fw {

class UiLoader : public QUiLoader {
public:
    explicit UiLoader(QObject* parent = nullptr);
    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override;
    // Class names that were refused (their subtree is left out).
    const QStringList& refused() const { return m_refused; }

private:
    bool m_rootDone = false;
    QStringList m_refused;
};

// Loads template `id` ("dialogs/<id>.ui", language module first) below
// `parent`; null with the reason in `error` when it is missing or unreadable.
QWidget* LoadDialogTemplate(UINT id, QWidget* parent, std::string* error = nullptr);

// Icon `id` ("icons/<id>.png", language module first); null icon when missing.
QIcon LoadIconResource(UINT id);

} // namespace fw
