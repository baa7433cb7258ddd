#pragma once
// Builds dialogs from the .ui templates of a language module. Templates are
// outside input: only the widget classes the program's templates use can be
// created, and no Designer plugin is ever loaded.
#include "Messages.h"

#include <string>

class QIcon;
class QWidget;

namespace fw {

// Loads template `id` ("dialogs/<id>.ui", language module first) below
// `parent`; null with the reason in `error` when it is missing or unreadable.
QWidget* LoadDialogTemplate(UINT id, QWidget* parent, std::string* error = nullptr);

// Icon `id` ("icons/<id>.png", language module first); null icon when missing.
QIcon LoadIconResource(UINT id);

} // namespace fw
