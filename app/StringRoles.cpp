#include "StringRoles.h"

#include "StringIds.h"

namespace {

constexpr StringRole kRoles[] = {
    {IDS_VERSION_LINE, "s"}, // version line of the About box
    {IDS_ABOUT_MENU, ""},
    {IDS_NO_ADMIN_RIGHTS, ""},
    {IDS_NOTHING_TO_EXPORT, ""},
    {IDS_CSV_FILTER, ""},
    {IDS_ALREADY_CONNECTED, ""},
    {IDS_CAPTION, ""},
    {IDS_PAGE_BUSY, ""},
    {IDS_RESULT_FINISHED, ""},
    {IDS_STATUS_READ_FAILED, ""},
    {IDS_QUEUE_UNSUPPORTED, ""},
    {IDS_QUEUE_EMPTY, ""},
    {IDS_RESULT_UNKNOWN, ""},
    {IDS_LINE_LIMIT, ""},
    {IDS_STATUS_MONITORING, "sdd"}, // monitoring: time text, received, reconnects
    {IDS_BATCH, ""},
    {IDS_UPLOAD_TAB, ""},
    {IDS_MONITOR_TAB, ""},
    {IDS_EXPORT_BEGINS, ""},
    {IDS_EXPORT_ENDS, ""},
    {IDS_UPLOAD_BEGINS, "dd"},  // upload begins: waiting, queueInfo
    {IDS_QUEUE_CHECKED, "dd"},  // queue checked: waiting, queueInfo
    {IDS_UPLOAD_FAILED, "sdd"}, // upload failed: entry text, entries read, driver error
    {IDS_UPLOAD_FINISHED, ""},
    {IDS_WORKBOOK_FILTER, ""},
    {IDS_STATUS_STOPPED, "sdd"}, // stopped: time text, received, reconnects
    {IDS_CLOSE_WHILE_BUSY, ""},
    {IDS_NO_LOG_CHOSEN, ""},
    {IDS_CANNOT_OPEN, ""},
    {IDS_NOT_STARTED, "s"},        // not started: reason
    {IDS_EXPORT_FAILED, "s"},      // export failed: file and reason
    {IDS_NOT_A_WORKBOOK_NAME, ""}, // export name neither .xls, .xlsx nor .csv
    {IDS_LOG_CREATE_FAILED, "ss"}, // monitor log not created: path, reason
    {IDS_LOG_WRITE_FAILED, "ss"},  // monitor log write failed: path, reason
    {IDS_LOG_NOT_CREATED_REASON, ""},
    {IDS_RATE_TITLE, ""},       // the rate plot: its title and accessible name
    {IDS_RATE_LEGEND, "dd"},    // its legend: entries in the last second, in the run
    {IDS_RATE_LINK_LOST, ""},   // key of the link-loss mark
    {IDS_RATE_RECONNECTED, ""}, // key of the reconnection mark
    {IDS_RATE_TOGGLE, ""},      // its fold button
    {IDS_RATE_AXIS, ""},        // the title of its y axis
    {IDS_LOG_COMPLETED, "ds"},  // interrupted monitoring completed: entries, log path
    {IDS_JOURNAL_FAILED, "s"},  // upload journal cannot be made: reason
    {IDS_QUEUE_SHORT, "d"},     // queue held fewer than announced: entries received
    {IDS_STORE_FAILED, "sd"},   // entry could not be stored: reason, entries read
    {IDS_NOT_EXPORTED, "d"},    // entries not exported: how many
    {IDS_EXPORT_CHOICE, ""},
    {IDS_DISCARD_CHOICE, ""},
    {IDS_CANCEL_CHOICE, ""},
    {IDS_WAITING_UPLOADS, "s"},   // interrupted uploads: one line each (2085)
    {IDS_WAITING_UPLOAD, "dsds"}, // interrupted upload: entries, PLC, queue, time
    {IDS_PUT_BACK_CHOICE, ""},
    {IDS_LATER_CHOICE, ""},
    {IDS_PUT_BACK, "d"},     // entries put back
    {IDS_NOT_PUT_BACK, "s"}, // interrupted uploads not put back: why
};

} // namespace

std::span<const StringRole> StringRoles() {
    return kRoles;
}
