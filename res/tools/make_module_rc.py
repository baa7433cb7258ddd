#!/usr/bin/env python3
"""Writes the resource script of a Windows language module or of the executable.

    make_module_rc.py en|kr OUT.rc     a language module: its string table, the four
                                        dialog templates and their layouts, icon 128
    make_module_rc.py exe OUT.rc       the executable: string 2000, icon 128, the
                                        version block, the built-in English strings
                                        and the application manifest

The same sources as the Qt modules (strings.txt, the templates made by
make_dialogs.py, icons/128.png, exe/version.txt), so the two builds cannot
drift apart. The icon is written beside OUT.rc as OUT's name with .ico.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
RES = os.path.dirname(HERE)

LANGUAGE = {"en": "LANG_ENGLISH, SUBLANG_ENGLISH_US", "kr": "LANG_KOREAN, SUBLANG_KOREAN",
            "exe": "LANG_ENGLISH, SUBLANG_ENGLISH_US"}
TEMPLATES = (102, 130, 131, 100)  # IDD_MAIN, the two pages, IDD_ABOUT

# The built-in English strings, as an RCDATA resource of the executable.
FALLBACK_STRINGS_ID = 1


def read_strings(path):
    """(id, text) pairs of a strings file: <id><TAB><text>, # comments."""
    pairs = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            key, sep, text = line.partition("\t")
            if not sep or not key.isdigit():
                raise SystemExit(f"{path}:{number}: not <id><TAB><text>")
            pairs.append((int(key), text))
    return pairs


def rc_string(text):
    # The strings file's escapes (\n \t \\) are C escapes, which resource scripts share.
    return '"' + text.replace('"', '""') + '"'


def rc_path(path):
    return '"' + path.replace("\\", "/") + '"'


def write_icon(png_path, ico_path):
    """An .ico holding the PNG as it is (one image), as Windows has read since Vista."""
    with open(png_path, "rb") as f:
        png = f.read()
    if png[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit(f"{png_path}: not a PNG file")
    width, height = struct.unpack(">II", png[16:24])
    entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(png), 6 + 16)
    with open(ico_path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, 1) + entry + png)


def version_block(path):
    values = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            key, _, value = line.partition("\t")
            values[key.lower()] = (key, value)
    translation = values["\\varfileinfo\\translation"][1].split()
    lang, codepage = translation[0], translation[1]
    block = (lang + codepage).lower()
    prefix = "\\stringfileinfo\\" + block + "\\"
    numbers = values[prefix + "fileversion"][1].replace(" ", "")
    product = values[prefix + "productversion"][1].replace(" ", "")
    out = ["1 VERSIONINFO", f"FILEVERSION {numbers}", f"PRODUCTVERSION {product}",
           "FILEFLAGSMASK VS_FFI_FILEFLAGSMASK", "FILEFLAGS 0", "FILEOS VOS_NT_WINDOWS32",
           "FILETYPE VFT_APP", "FILESUBTYPE VFT2_UNKNOWN", "BEGIN", '  BLOCK "StringFileInfo"', "  BEGIN",
           f'    BLOCK "{block}"', "    BEGIN"]
    for low, (key, value) in values.items():
        if low.startswith(prefix):
            out.append(f'      VALUE "{key[len(prefix):]}", {rc_string(value)}')
    out += ["    END", "  END", '  BLOCK "VarFileInfo"', "  BEGIN",
            f'    VALUE "Translation", 0x{lang}, 0x{codepage}', "  END", "END"]
    return out


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in LANGUAGE:
        print("usage: make_module_rc.py en|kr|exe OUT.rc", file=sys.stderr)
        return 2
    module, out_path = sys.argv[1], sys.argv[2]
    os.makedirs(os.path.dirname(os.path.abspath(out_path)), exist_ok=True)
    ico = os.path.splitext(out_path)[0] + ".ico"
    write_icon(os.path.join(RES, "icons", "128.png"), ico)
    lines = ["// Made by res/tools/make_module_rc.py; do not edit.", "#pragma code_page(65001)",
             "#include <windows.h>", "#include <commctrl.h>", "", f"LANGUAGE {LANGUAGE[module]}",
             "", f"128 ICON {rc_path(ico)}", ""]
    strings = read_strings(os.path.join(RES, module, "strings.txt"))
    lines += ["STRINGTABLE", "BEGIN"] + [f"  {key}, {rc_string(text)}" for key, text in strings] + ["END", ""]
    if module == "exe":
        lines += version_block(os.path.join(RES, "exe", "version.txt")) + [""]
        lines.append(f"{FALLBACK_STRINGS_ID} RCDATA {rc_path(os.path.join(RES, 'en', 'strings.txt'))}")
        lines.append(f"CREATEPROCESS_MANIFEST_RESOURCE_ID RT_MANIFEST "
                     f"{rc_path(os.path.join(RES, 'win32', 'korvane.manifest'))}")
    else:
        for template in TEMPLATES:
            lines.append(f"#include {rc_path(os.path.join(RES, module, 'dialogs', '%d.rc' % template))}")
    with open(out_path, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
