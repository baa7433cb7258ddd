#include "PostedMonitorEvents.h"

#include "PageMessages.h"

void PostedMonitorEvents::EntriesArrived() {
    fw::PostMessage(m_window, UM_ENTRY_ARRIVED);
}

void PostedMonitorEvents::ReaderFailed() {
    fw::PostMessage(m_window, UM_READER_FAILED);
}

void PostedMonitorEvents::LinkReopened() {
    fw::PostMessage(m_window, UM_LINK_REOPENED);
}

void PostedMonitorEvents::LetGoReaderEnded() {
    fw::PostMessage(m_window, UM_READER_ENDED);
}
