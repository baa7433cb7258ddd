#!/usr/bin/env python3
"""Writes the dialog templates (Qt Designer .ui files) of both language modules.

One layout serves every language so the modules never drift apart; only the
texts differ. Run after changing a layout or a text; the .ui files are committed.
"""
import os
import re
import sys
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
RES = os.path.dirname(HERE)


def read_ids(path):
    """The template and control IDs by name, from the header the code uses."""
    with open(path, encoding="utf-8") as f:
        return {m.group(1): int(m.group(2)) for m in re.finditer(r"\b(ID[CD]_\w+)\s*=\s*(\d+)", f.read())}


# One home for the numbers: the program's own header.
ID = read_ids(os.path.join(os.path.dirname(RES), "common", "ControlIds.h"))

TEXTS = {
    "en": {
        "title": "Korvane",
        "connection": "Connection",
        "protocol": "&Protocol:",
        "address": "&IP address:",
        "port": "P&ort:",
        "queue": "&Queue:",
        "lock": "&Lock address, port and protocol",
        "baud": "&Baud rate:",
        "serial": "Serial port:",
        "serialSettings": "Serial settings...",
        "status": ">> Ready",
        "statusDesc": "Status line: the outcome of the last operation",
        "tabs": "Pages",
        "upload": "&Upload",
        "check": "&Check queue",
        "export": "&Export...",
        "entries": "Uploaded entries",
        "progress": "Upload progress",
        "progressDesc": "Entries uploaded of the total, and the percentage",
        "start": "&Start",
        "stop": "S&top",
        "lines": "Received entries",
        "lineLimitLabel": "Line limit:",
        "lineLimitDesc": "Label of the line limit",
        "lineLimit": "Line limit",
        "batchLabel": "Refresh batch:",
        "batchDesc": "Label of the refresh batch size",
        "batch": "Refresh batch size",
        "aboutTitle": "About Korvane",
        "product": "Korvane PLC data-log tool",
        "version": "Version",
        "versionDesc": "Product version",
        "copyright": "Copyright (C) the Korvane developers",
        "ok": "OK",
    },
    "kr": {
        "title": "Korvane",
        "connection": "연결",
        "protocol": "프로토콜(&P):",
        "address": "IP 주소(&I):",
        "port": "포트(&O):",
        "queue": "큐(&Q):",
        "lock": "주소, 포트, 프로토콜 잠금(&L)",
        "baud": "전송 속도(&B):",
        "serial": "직렬 포트:",
        "serialSettings": "직렬 설정...",
        "status": ">> 준비",
        "statusDesc": "상태 표시줄: 마지막 작업의 결과",
        "tabs": "페이지",
        "upload": "업로드(&U)",
        "check": "큐 확인(&C)",
        "export": "내보내기(&E)...",
        "entries": "업로드한 항목",
        "progress": "업로드 진행률",
        "progressDesc": "전체 중 업로드한 항목 수와 백분율",
        "start": "시작(&S)",
        "stop": "중지(&T)",
        "lines": "수신한 항목",
        "lineLimitLabel": "최대 줄 수:",
        "lineLimitDesc": "최대 줄 수 레이블",
        "lineLimit": "최대 줄 수",
        "batchLabel": "갱신 단위:",
        "batchDesc": "갱신 단위 레이블",
        "batch": "갱신 단위",
        "aboutTitle": "Korvane 정보",
        "product": "Korvane PLC 데이터 로그 도구",
        "version": "버전",
        "versionDesc": "제품 버전",
        "copyright": "Copyright (C) Korvane 개발자",
        "ok": "확인",
    },
}


def prop(name, inner, stdset=True):
    extra = "" if stdset else ' stdset="0"'
    return f'<property name="{name}"{extra}>{inner}</property>'


def string(text):
    return f"<string>{escape(text)}</string>"


def rect(x, y, w, h):
    return (f"<rect><x>{x}</x><y>{y}</y><width>{w}</width><height>{h}</height></rect>")


class Widget:
    def __init__(self, cls, name, geometry, cid=None, props=(), children=(), items=()):
        self.cls, self.name, self.geometry = cls, name, geometry
        self.cid, self.props, self.children, self.items = cid, list(props), list(children), list(items)

    def xml(self, indent):
        pad = " " * indent
        out = [f'{pad}<widget class="{self.cls}" name="{self.name}">']
        out.append(f"{pad} {prop('geometry', rect(*self.geometry))}")
        if self.cid is not None:
            out.append(f"{pad} {prop('controlId', f'<number>{self.cid}</number>', stdset=False)}")
        for p in self.props:
            out.append(f"{pad} {p}")
        for item in self.items:
            out.append(f"{pad} <item>{prop('text', string(item))}</item>")
        for child in self.children:
            out.append(child.xml(indent + 1))
        out.append(f"{pad}</widget>")
        return "\n".join(out)


def label(name, geometry, text, buddy=None, cid=None, desc=None, align=None):
    props = [prop("text", string(text))]
    if buddy:
        props.append(prop("buddy", f"<cstring>{buddy}</cstring>"))
    if desc:
        props.append(prop("accessibleDescription", string(desc)))
    if align:
        props.append(prop("alignment", f"<set>{align}</set>"))
    return Widget("QLabel", name, geometry, cid, props)


def with_anchor(widget, edges):
    widget.props.append(anchor(edges))
    return widget


def named(text):
    # The label's text without its mnemonic ("&Port:", "포트(&O):") and colon.
    text = re.sub(r"\(&.\)", "", text).replace("&", "").rstrip(":").strip()
    return prop("accessibleName", string(text))


def anchor(edges):
    # The parent's edges the widget keeps its distance to when the window is
    # resized ("lr": grows with the width, "b": moves with the bottom).
    return prop("anchor", string(edges), stdset=False)


def button(name, geometry, cid, text, extra=()):
    return Widget("QPushButton", name, geometry, cid, [prop("text", string(text)), *extra])


CUSTOM = {
    "IpAddressEdit": "QWidget",
    "ListControl": "QWidget",
    "TabControl": "QWidget",
}


def document(top_cls, top_name, size, title, widgets, connections="", resizable=False):
    used = set()

    def collect(ws):
        for w in ws:
            if w.cls in CUSTOM:
                used.add(w.cls)
            collect(w.children)

    collect(widgets)
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', '<ui version="4.0">',
             f" <class>{top_name}</class>", f' <widget class="{top_cls}" name="{top_name}">',
             f"  {prop('geometry', rect(0, 0, *size))}"]
    if title:
        lines.append(f"  {prop('windowTitle', string(title))}")
    if resizable:
        lines.append(f"  {prop('resizable', '<bool>true</bool>', stdset=False)}")
    for w in widgets:
        lines.append(w.xml(2))
    lines.append(" </widget>")
    if used:
        lines.append(" <customwidgets>")
        for cls in sorted(used):
            lines.append(f"  <customwidget><class>{cls}</class><extends>{CUSTOM[cls]}</extends>"
                         f"<header>{cls}.h</header></customwidget>")
        lines.append(" </customwidgets>")
    lines.append(" <resources/>")
    lines.append(connections or " <connections/>")
    lines.append("</ui>")
    return "\n".join(lines) + "\n"


def main_dialog(t):
    group = Widget("QGroupBox", "connectionGroup", (10, 8, 680, 132), None,
                   [prop("title", string(t["connection"])), anchor("ltr")], [
        label("protocolLabel", (12, 30, 88, 22), t["protocol"], "protocolCombo"),
        Widget("QComboBox", "protocolCombo", (102, 28, 150, 26), ID["IDC_PROTOCOL"], [named(t["protocol"])]),
        label("addressLabel", (266, 30, 90, 22), t["address"], "addressEdit"),
        Widget("IpAddressEdit", "addressEdit", (358, 28, 170, 26), ID["IDC_ADDRESS"], [named(t["address"])]),
        label("portLabel", (540, 30, 48, 22), t["port"], "portEdit"),
        Widget("QLineEdit", "portEdit", (590, 28, 78, 26), ID["IDC_PORT"], [named(t["port"])]),
        label("queueLabel", (12, 64, 88, 22), t["queue"], "queueCombo"),
        Widget("QComboBox", "queueCombo", (102, 62, 80, 26), ID["IDC_QUEUE"],
               [named(t["queue"]), prop("maxVisibleItems", "<number>16</number>")]),
        Widget("QCheckBox", "lockCheck", (266, 62, 400, 26), ID["IDC_LOCK"], [prop("text", string(t["lock"]))]),
        label("baudLabel", (12, 98, 88, 22), t["baud"], "baudCombo"),
        Widget("QComboBox", "baudCombo", (102, 96, 110, 26), ID["IDC_SPARE"], [named(t["baud"])],
               items=["1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"]),
        label("serialLabel", (266, 98, 90, 22), t["serial"], "serialEdit"),
        Widget("QLineEdit", "serialEdit", (358, 96, 170, 26), ID["IDC_SERIAL_PORT"],
               [named(t["serial"]), prop("text", string("/dev/ttyS0"))]),
        button("serialButton", (540, 95, 128, 28), ID["IDC_SERIAL_SETTINGS"], t["serialSettings"]),
    ])
    status = label("statusLine", (10, 146, 680, 24), t["status"], cid=ID["IDC_STATUS"], desc=t["statusDesc"])
    status.props += [anchor("ltr"),prop("frameShape", "<enum>QFrame::StyledPanel</enum>"),
                     prop("frameShadow", "<enum>QFrame::Sunken</enum>"),
                     prop("margin", "<number>2</number>")]
    tab = Widget("TabControl", "pageTabs", (10, 176, 680, 336), ID["IDC_TABS"], [named(t["tabs"]), anchor("ltrb")])
    return document("QDialog", "MainDialog", (700, 522), t["title"], [group, status, tab], resizable=True)


def upload_page(t):
    return document("QWidget", "UploadPage", (676, 306), "", [
        Widget("ListControl", "entryList", (6, 6, 664, 250), ID["IDC_UPLOAD_LIST"], [named(t["entries"]), anchor("ltrb")]),
        button("uploadButton", (6, 268, 104, 30), ID["IDC_UPLOAD_START"], t["upload"], [anchor("lb")]),
        button("checkButton", (116, 268, 120, 30), ID["IDC_UPLOAD_CHECK"], t["check"], [anchor("lb")]),
        button("exportButton", (242, 268, 110, 30), ID["IDC_UPLOAD_EXPORT"], t["export"], [anchor("lb")]),
        Widget("QProgressBar", "progressBar", (366, 272, 160, 22), ID["IDC_UPLOAD_PROGRESS"],
               [named(t["progress"]), prop("value", "<number>0</number>"),
                prop("textVisible", "<bool>false</bool>"), anchor("lrb")]),
        with_anchor(label("progressText", (532, 272, 138, 22), "", cid=ID["IDC_UPLOAD_PROGRESS_TEXT"], desc=t["progressDesc"],
                          align="Qt::AlignRight|Qt::AlignVCenter"), "rb"),
    ])


def monitor_page(t):
    return document("QWidget", "MonitorPage", (676, 306), "", [
        # One column without a title: no header row.
        Widget("ListControl", "lineList", (6, 6, 664, 250), ID["IDC_MONITOR_LIST"],
               [named(t["lines"]), prop("ownerData", "<bool>true</bool>"), anchor("ltrb"),
                '<attribute name="horizontalHeaderVisible"><bool>false</bool></attribute>']),
        button("startButton", (6, 268, 96, 30), ID["IDC_MONITOR_START"], t["start"], [anchor("lb")]),
        button("stopButton", (108, 268, 96, 30), ID["IDC_MONITOR_STOP"], t["stop"], [anchor("lb")]),
        with_anchor(label("lineLimitLabel", (226, 272, 104, 22), t["lineLimitLabel"], "lineLimitEdit", ID["IDC_LINE_LIMIT_LABEL"],
                          t["lineLimitDesc"], "Qt::AlignRight|Qt::AlignVCenter"), "lb"),
        Widget("QLineEdit", "lineLimitEdit", (336, 270, 72, 26), ID["IDC_LINE_LIMIT"], [named(t["lineLimit"]), anchor("lb")]),
        with_anchor(label("batchLabel", (426, 272, 110, 22), t["batchLabel"], "batchCombo", ID["IDC_BATCH_LABEL"],
                          t["batchDesc"], "Qt::AlignRight|Qt::AlignVCenter"), "lb"),
        Widget("QComboBox", "batchCombo", (542, 270, 72, 26), ID["IDC_BATCH"], [named(t["batch"]), anchor("lb")]),
    ])


def about_box(t):
    icon = Widget("QLabel", "iconLabel", (20, 20, 64, 64), None,
                  [prop("iconId", "<number>128</number>", stdset=False)])
    ok = button("okButton", (290, 118, 90, 30), 1, t["ok"], [prop("default", "<bool>true</bool>")])
    connections = (" <connections>\n  <connection><sender>okButton</sender><signal>clicked()</signal>"
                   "<receiver>AboutBox</receiver><slot>accept()</slot></connection>\n </connections>")
    return document("QDialog", "AboutBox", (400, 164), t["aboutTitle"], [
        icon,
        label("productLabel", (100, 22, 280, 22), t["product"]),
        label("versionLabel", (100, 48, 280, 22), t["version"], cid=ID["IDC_VERSION_LINE"], desc=t["versionDesc"]),
        label("copyrightLabel", (100, 74, 280, 22), t["copyright"]),
        ok,
    ], connections)


def main():
    # --out DIR writes DIR/<lang>/dialogs/*.ui instead, so a test can compare
    # what is committed with what this script makes.
    root = RES
    if len(sys.argv) == 3 and sys.argv[1] == "--out":
        root = sys.argv[2]
    elif len(sys.argv) != 1:
        print("usage: make_dialogs.py [--out DIR]", file=sys.stderr)
        return 2
    for lang, t in TEXTS.items():
        folder = os.path.join(root, lang, "dialogs")
        os.makedirs(folder, exist_ok=True)
        for template, make in (("IDD_MAIN", main_dialog), ("IDD_UPLOAD_PAGE", upload_page),
                               ("IDD_MONITOR_PAGE", monitor_page), ("IDD_ABOUT", about_box)):
            with open(os.path.join(folder, "%d.ui" % ID[template]), "w", encoding="utf-8") as f:
                f.write(make(t))
    return 0


if __name__ == "__main__":
    sys.exit(main())
