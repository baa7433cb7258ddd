#!/usr/bin/env python3
"""Writes the dialog templates of both language modules from one description:
Qt Designer .ui files for the Qt build and DIALOGEX .rc templates for the
Windows build.

One layout serves every language and both systems, so the modules never drift
apart; only the texts differ. Run after changing a layout or a text; the .ui
and .rc files are committed.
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


class Template:
    """One dialog template as described here; written as .ui and as .rc."""

    def __init__(self, top_cls, top_name, size, title, widgets, connections="", resizable=False):
        self.top_cls, self.top_name, self.size, self.title = top_cls, top_name, size, title
        self.widgets, self.connections, self.resizable = widgets, connections, resizable

    def ui(self):
        return ui_document(self.top_cls, self.top_name, self.size, self.title, self.widgets,
                           self.connections, self.resizable)


def document(*args, **kwargs):
    return Template(*args, **kwargs)


def ui_document(top_cls, top_name, size, title, widgets, connections="", resizable=False):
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


# ---- DIALOGEX templates for the Windows build ----------------------------------

# The dialog font each module names; Korean needs a font with Hangul.
RC_FONT = {
    "en": ('8, "MS Shell Dlg 2", 400, 0, 0x1', "DS_SHELLFONT"),
    "kr": ('9, "Malgun Gothic", 400, 0, 0x81', "DS_SETFONT"),
}
RC_LANGUAGE = {"en": "LANG_ENGLISH, SUBLANG_ENGLISH_US", "kr": "LANG_KOREAN, SUBLANG_KOREAN"}

# Anchor edges as bits in the layout resource.
ANCHOR_BITS = {"l": 1, "t": 2, "r": 4, "b": 8}

PROP_RE = re.compile(r'<property name="(\w+)"(?: stdset="0")?><(\w+)>(.*?)</\2></property>', re.S)


def props_of(widget):
    """The widget's properties as name -> text, read back from their XML."""
    found = {}
    for p in widget.props:
        m = PROP_RE.fullmatch(p)
        if m:
            value = m.group(3)
            for a, b in (("&lt;", "<"), ("&gt;", ">"), ("&amp;", "&")):
                value = value.replace(a, b)
            found[m.group(1)] = value
    return found


def dlu(geometry):
    # Pixels of the layout to dialog units of an 8-point dialog font
    # (about 6 x 13 pixels a character at 96 DPI: 4 units across, 8 down).
    x, y, w, h = geometry
    return (round(x * 2 / 3), round(y * 8 / 13), round(w * 2 / 3), round(h * 8 / 13))


def rc_text(text):
    # RC strings double their quotes; C escapes pass through as the strings file has them.
    return '"' + text.replace('"', '""') + '"'


def rc_control(widget, origin):
    """One template line for a widget (and its children, placed in the dialog)."""
    p = props_of(widget)
    ox, oy = origin
    gx, gy, gw, gh = widget.geometry
    x, y, w, h = dlu((gx + ox, gy + oy, gw, gh))
    cid = widget.cid if widget.cid is not None else -1
    text = p.get("text", "")
    box = f"{x}, {y}, {w}, {h}"
    cls = widget.cls
    if cls == "QLabel" and "iconId" in p:
        return [f"ICON {p['iconId']}, {cid}, {x}, {y}, {w}, {h}"]
    if cls == "QLabel":
        align = p.get("alignment", "")
        kind = "RTEXT" if "AlignRight" in align else "LTEXT"
        style = []
        if "AlignVCenter" in align:
            style.append("SS_CENTERIMAGE")
        if "accessibleDescription" in p and "buddy" not in p:
            style.append("SS_NOPREFIX")  # text the program sets, shown as it is
        if p.get("frameShadow") == "QFrame::Sunken":
            style.append("SS_SUNKEN")
        return [f"{kind} {rc_text(text)}, {cid}, {box}" + (", " + " | ".join(style) if style else "")]
    if cls == "QGroupBox":
        lines = [f"GROUPBOX {rc_text(p.get('title', ''))}, {cid}, {box}"]
        for child in widget.children:
            lines += rc_control(child, (gx + ox, gy + oy))
        return lines
    if cls == "QComboBox":
        # The height of a drop-down list is that of its open list.
        return [f"COMBOBOX {cid}, {x}, {y}, {w}, {h * 8}, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP"]
    if cls == "QLineEdit":
        return [f'CONTROL {rc_text(text)}, {cid}, "Edit", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, {box}']
    if cls == "QCheckBox":
        return [f"AUTOCHECKBOX {rc_text(text)}, {cid}, {box}, WS_TABSTOP"]
    if cls == "QPushButton":
        kind = "DEFPUSHBUTTON" if p.get("default") == "true" else "PUSHBUTTON"
        return [f"{kind} {rc_text(text)}, {cid}, {box}, WS_TABSTOP"]
    if cls == "IpAddressEdit":
        return [f'CONTROL "", {cid}, "SysIPAddress32", WS_TABSTOP, {box}']
    if cls == "TabControl":
        return [f'CONTROL "", {cid}, "SysTabControl32", WS_TABSTOP | WS_CLIPSIBLINGS, {box}']
    if cls == "ListControl":
        style = "LVS_REPORT | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP"
        if p.get("ownerData") == "true":
            style += " | LVS_OWNERDATA"
        if any("horizontalHeaderVisible" in q and "false" in q for q in widget.props):
            style += " | LVS_NOCOLUMNHEADER"
        return [f'CONTROL "", {cid}, "SysListView32", {style}, {box}']
    if cls == "QProgressBar":
        return [f'CONTROL "", {cid}, "msctls_progress32", WS_BORDER, {box}']
    raise ValueError(f"no template line for {cls}")


def flat(widgets):
    # The controls in template order: a group box, then what it holds.
    for w in widgets:
        yield w
        yield from flat(w.children)


def rc_bytes(text):
    # A NUL-terminated UTF-8 string as RCDATA bytes, safe from the compiler's code page.
    data = text.encode("utf-8") + b"\0"
    if len(data) % 2:
        data += b"\0"
    return ", ".join("0x%04x" % (data[i] | data[i + 1] << 8) for i in range(0, len(data), 2))


def rc_layout(template, tid):
    """What a DIALOGEX cannot say, for the Windows framework, in template order:
    per control its anchor edges, its accessible name and its list items."""
    out = [f"{tid} RCDATA", "BEGIN", "  1, /* layout version */"]
    controls = list(flat(template.widgets))
    out.append(f"  {len(controls)}, /* controls */")
    for w in controls:
        p = props_of(w)
        bits = sum(ANCHOR_BITS[c] for c in p.get("anchor", ""))
        items = ", ".join(rc_bytes(i) for i in w.items)
        parts = [str(bits), rc_bytes(p.get("accessibleName", "")), str(len(w.items))] + ([items] if items else [])
        out.append(f"  /* {w.name} */ " + ", ".join(parts) + ",")
    out.append("  0 /* end */")
    out.append("END")
    return out


def rc_template(template, tid, lang):
    font, font_style = RC_FONT[lang]
    w, h = dlu((0, 0) + tuple(template.size))[2:]
    if template.top_cls == "QWidget":  # a page inside the tab control
        style = f"{font_style} | DS_CONTROL | WS_CHILD | WS_CLIPSIBLINGS"
        extra = ["EXSTYLE WS_EX_CONTROLPARENT"]
    elif template.resizable:
        style = (f"{font_style} | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX"
                 " | WS_MAXIMIZEBOX | WS_THICKFRAME | WS_CLIPCHILDREN")
        extra = ["EXSTYLE WS_EX_APPWINDOW"]
    else:
        style = f"{font_style} | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU"
        extra = []
    lines = ["// Made by res/tools/make_dialogs.py from the same description as "
             f"{tid}.ui; do not edit.",
             f"LANGUAGE {RC_LANGUAGE[lang]}",
             f"{tid} DIALOGEX 0, 0, {w}, {h}", f"STYLE {style}"] + extra
    if template.title:
        lines.append(f"CAPTION {rc_text(template.title)}")
    lines += [f"FONT {font}", "BEGIN"]
    for widget in template.widgets:
        lines += ["  " + line for line in rc_control(widget, (0, 0))]
    lines.append("END")
    lines.append("")
    lines += rc_layout(template, tid)
    return "\n".join(lines) + "\n"


def main():
    # --out DIR writes DIR/<lang>/dialogs/*.ui and *.rc instead, so a test can compare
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
            made = make(t)
            with open(os.path.join(folder, "%d.ui" % ID[template]), "w", encoding="utf-8") as f:
                f.write(made.ui())
            with open(os.path.join(folder, "%d.rc" % ID[template]), "w", encoding="utf-8", newline="\n") as f:
                f.write(rc_template(made, ID[template], lang))
    return 0


if __name__ == "__main__":
    sys.exit(main())
