#pragma once
// The wait cursor on Qt: changes the cursor only when asked on the UI thread;
// requests from any other thread are ignored without touching Qt.
#include "WaitCursor.h"

namespace fw {

class WidgetWaitCursor : public IWaitCursorBackend {
public:
    void Begin() override;
    void End() override;

private:
    int m_depth = 0; // touched on the UI thread only
};

} // namespace fw
