"""Prints every cell of an .xls workbook as xlrd reads it, one line a cell:
C<TAB>row<TAB>col<TAB>kind<TAB>value, after a line S<TAB>name<TAB>rows<TAB>cols
for each sheet. Numbers are printed with repr (exact); dates as ISO text."""
import sys

import xlrd


def escape(text):
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")


def iso(book, value):
    y, mo, d, h, mi, s = xlrd.xldate_as_tuple(value, book.datemode)
    if (y, mo, d) == (0, 0, 0):
        return "%02d:%02d:%02d" % (h, mi, s)
    if (h, mi, s) == (0, 0, 0):
        return "%04d-%02d-%02d" % (y, mo, d)
    return "%04d-%02d-%02d %02d:%02d:%02d" % (y, mo, d, h, mi, s)


def main(path):
    book = xlrd.open_workbook(path, formatting_info=True)
    out = sys.stdout
    for sheet in book.sheets():
        out.write("S\t%s\t%d\t%d\n" % (escape(sheet.name), sheet.nrows, sheet.ncols))
        for r in range(sheet.nrows):
            for c, cell in enumerate(sheet.row(r)):
                if cell.ctype == xlrd.XL_CELL_EMPTY or cell.ctype == xlrd.XL_CELL_BLANK:
                    continue
                if cell.ctype == xlrd.XL_CELL_TEXT:
                    kind, value = "text", escape(cell.value)
                elif cell.ctype == xlrd.XL_CELL_NUMBER:
                    kind, value = "number", repr(cell.value)
                elif cell.ctype == xlrd.XL_CELL_DATE:
                    kind, value = "date", iso(book, cell.value)
                elif cell.ctype == xlrd.XL_CELL_BOOLEAN:
                    kind, value = "bool", "TRUE" if cell.value else "FALSE"
                else:
                    kind, value = "error", xlrd.error_text_from_code[cell.value]
                out.write("C\t%d\t%d\t%s\t%s\n" % (r, c, kind, value))


if __name__ == "__main__":
    main(sys.argv[1])
