// Input starting with the compound file signature goes through libgsf;
// anything else is taken as a bare Workbook stream, so that mutations reach
// the record parser directly.
#include "BiffReader.h"
#include "BiffWriter.h"
#include "Workbook.h"

#include <glib.h>

#include <cstring>

// libgsf leaks a directory entry when it gives up on some damaged
// directories; that is its own, so leaks allocated inside it are not ours to
// report. Finding them needs whole stacks, hence the slow unwinder.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libgsf-1.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // libgsf warns on stderr about every damaged directory; hush it.
    static const bool quiet = [] {
        g_log_set_handler(
            "libgsf:msole", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK),
            [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
        return true;
    }();
    (void)quiet;
    static const unsigned char kOle[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    xls::Workbook book;
    try {
        if (size >= sizeof kOle && std::memcmp(data, kOle, sizeof kOle) == 0)
            book = xls::ReadWorkbookFromMemory(data, size, "fuzz.xls");
        else
            book = xls::ParseWorkbookStream(data, size, "fuzz.xls");
    } catch (const xls::WorkbookError&) {
        return 0;
    }
    std::size_t total = 0;
    for (const auto& sheet : book.sheets)
        for (const auto& row : sheet.rows)
            for (const auto& cell : row)
                total += xls::CellText(book, cell).size();
    try {
        book.unreproducible.clear(); // write the values alone
        const auto stream = xls::BuildWorkbookStream(book);
        total += stream.size();
    } catch (const xls::WorkbookError&) {
    }
    return total == static_cast<std::size_t>(-1);
}
