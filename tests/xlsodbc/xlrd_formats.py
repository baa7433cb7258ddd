"""Prints how an .xls workbook looks as xlrd reads it with formatting_info:
for each sheet its column widths and row heights, then one line a cell
(blank ones too): row, column, value, and the font, fill, borders,
alignment and number format of its style, colours as RGB."""
import sys

import xlrd


def rgb(book, index):
    return "%s" % (book.colour_map.get(index),)


def describe(book, xf):
    font = book.font_list[xf.font_index]
    border = xf.border
    return "font=%s/%d/b%d/i%d/u%d/%s fill=%d/%s/%s border=%d/%d/%d/%d/%s align=%d/%d format=%s" % (
        font.name, font.height, font.bold, font.italic, font.underline_type, rgb(book, font.colour_index),
        xf.background.fill_pattern, rgb(book, xf.background.pattern_colour_index),
        rgb(book, xf.background.background_colour_index),
        border.left_line_style, border.right_line_style, border.top_line_style, border.bottom_line_style,
        rgb(book, border.bottom_colour_index), xf.alignment.hor_align, xf.alignment.vert_align,
        book.format_map[xf.format_key].format_str)


def main(path):
    book = xlrd.open_workbook(path, formatting_info=True)
    out = sys.stdout
    for sheet in book.sheets():
        out.write("sheet %s\n" % sheet.name)
        for c, info in sorted(sheet.colinfo_map.items()):
            out.write("col %d width=%d hidden=%d %s\n" % (c, info.width, info.hidden,
                                                           describe(book, book.xf_list[info.xf_index])))
        for r, info in sorted(sheet.rowinfo_map.items()):
            out.write("row %d height=%d custom=%d\n" % (r, info.height, info.has_default_height ^ 1))
        for r in range(sheet.nrows):
            for c in range(sheet.ncols):
                out.write("cell %d %d %r %s\n" % (r, c, sheet.cell_value(r, c),
                                                  describe(book, book.xf_list[sheet.cell_xf_index(r, c)])))


if __name__ == "__main__":
    main(sys.argv[1])
