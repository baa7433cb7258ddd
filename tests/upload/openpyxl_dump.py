"""Prints every cell of an .xlsx workbook as openpyxl reads it, in the form of
tests/xlsbook/xlrd_dump.py: C<TAB>row<TAB>col<TAB>kind<TAB>value (0-based),
after a line S<TAB>name<TAB>rows<TAB>cols for each sheet."""
import sys

import openpyxl


def escape(text):
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")


KINDS = {"s": "text", "inlineStr": "text", "n": "number", "b": "bool", "d": "date", "e": "error", "f": "formula"}


def main(path):
    book = openpyxl.load_workbook(path)
    out = sys.stdout
    for sheet in book.worksheets:
        out.write("S\t%s\t%d\t%d\n" % (escape(sheet.title), sheet.max_row, sheet.max_column))
        for row in sheet.iter_rows():
            for cell in row:
                if cell.value is None:
                    continue
                kind = KINDS.get(cell.data_type, cell.data_type)
                value = cell.value if isinstance(cell.value, str) else repr(cell.value)
                out.write("C\t%d\t%d\t%s\t%s\n" % (cell.row - 1, cell.column - 1, kind, escape(value)))


if __name__ == "__main__":
    main(sys.argv[1])
