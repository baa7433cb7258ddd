#pragma once
// The presenter on Qt Widgets: message boxes, choices and the save-file dialog. Any
// thread may call it; the box appears on the UI thread and the caller waits.
#include "Presenter.h"

#include <QStringList>

#include <string>

namespace fw {

class WidgetPresenter : public IPresenter {
public:
    int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
    int AskChoice(const ChoiceRequest& request) override;
    std::optional<std::string> SaveFile(const SaveFileRequest& request) override;
};

// "Text|*.csv|All|*.*||" as Qt name filters: "Text (*.csv)", "All (*)".
// Patterns separated by ';' become blank separated; "*.*" means every file.
QStringList ConvertFilter(const std::string& filter);

// Adds ".<extension>" to a path whose file name has no extension.
std::string AddDefaultExtension(const std::string& path, const std::string& extension);

} // namespace fw
