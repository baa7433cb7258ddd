#pragma once
// The dialog templates and the control IDs they carry, one name each. The
// templates are drawn by res/tools/make_dialogs.py, which reads the numbers here.

enum : int {
    // Templates
    IDD_ABOUT = 100,
    IDD_MAIN = 102,
    IDD_UPLOAD_PAGE = 130,
    IDD_MONITOR_PAGE = 131,

    // The main dialog: the connection panel, the status line, the pages' tabs
    IDC_ADDRESS = 1003,
    IDC_PORT = 1004,
    IDC_PROTOCOL = 1005,
    IDC_SPARE = 1006,
    IDC_QUEUE = 1015,
    IDC_SERIAL_PORT = 1016,
    IDC_SERIAL_SETTINGS = 1017,
    IDC_LOCK = 1018,
    IDC_TABS = 1020,
    IDC_STATUS = 1023,

    // The upload page
    IDC_UPLOAD_START = 1000,
    IDC_UPLOAD_LIST = 1001,
    IDC_UPLOAD_CHECK = 1002,
    IDC_UPLOAD_EXPORT = 1008,
    IDC_UPLOAD_PROGRESS_TEXT = 1019,
    IDC_UPLOAD_PROGRESS = 1022,

    // The monitor page
    IDC_MONITOR_LIST = 1025,
    IDC_MONITOR_START = 1026,
    IDC_MONITOR_STOP = 1027,
    IDC_LINE_LIMIT = 1030,
    IDC_LINE_LIMIT_LABEL = 1031,
    IDC_BATCH = 1032,
    IDC_BATCH_LABEL = 1033,

    // The About box
    IDC_VERSION_LINE = 1029,
};
