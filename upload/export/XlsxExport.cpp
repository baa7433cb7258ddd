#include "XlsxExport.h"

#include "AsciiCase.h"
#include "AtomicFile.h"
#include "EntryFields.h"
#include "FileCalls.h"

#include <xlsxwriter.h>

#include <memory>

namespace upload {

namespace {

constexpr const char* kSheetName = "DataLogSheet";
constexpr const char* kReplacement = "\xEF\xBF\xBD";

struct WorkbookCloser {
    void operator()(lxw_workbook* workbook) const { workbook_close(workbook); }
};

// The length of the well-formed UTF-8 sequence at `at`, or 0.
std::size_t SequenceLength(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        else if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F; // nothing past U+10FFFF
    } else {
        return 0;
    }
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    return length;
}

bool Fail(std::string* error, const std::filesystem::path& path, const std::string& reason) {
    if (error)
        *error = "Cannot write \"" + fileio::Utf8Of(path) + "\": " + reason;
    return false;
}

} // namespace

bool IsXlsxName(const std::string& path) {
    return path.size() >= 5 &&
           ascii::EqualsIgnoringCase(std::string_view(path).substr(path.size() - 5), ".xlsx");
}

std::string CellText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = SequenceLength(text, at);
        const auto c = static_cast<unsigned char>(text[at]);
        if (length == 0 || (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
            out += kReplacement;
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

bool ExportXlsxFile(const std::vector<std::string>& entries, const std::filesystem::path& path,
                    std::string* error) {
    // Checked before anything is written: a sheet has a fixed number of rows.
    if (entries.size() >= LXW_ROW_MAX)
        return Fail(error, path,
                    std::to_string(entries.size()) + " entries do not fit in a sheet of " +
                        std::to_string(LXW_ROW_MAX) + " rows");
    fileio::AtomicFileWriter file(path);
    if (!file.Error().empty()) {
        if (error)
            *error = file.Error();
        return false;
    }
    lxw_error status = LXW_NO_ERROR;
    {
        // Rows go out in order, so each can be written to the file as soon as
        // the next begins: memory stays flat whatever the number of rows.
        // Texts are then kept inline in their cells rather than shared.
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        // The library opens it by a narrow name: UTF-8 on Linux and, by the
        // programs' manifest, on Windows too.
        const std::string temp = fileio::Utf8Of(file.TemporaryPath());
        // Its row scratch files beside the target: Windows' tmpfile() would
        // put them in the drive's root, which users may not write.
        const std::string scratch = fileio::Utf8Of(file.TemporaryPath().parent_path());
        if (!scratch.empty())
            options.tmpdir = const_cast<char*>(scratch.c_str());
        std::unique_ptr<lxw_workbook, WorkbookCloser> workbook(workbook_new_opt(temp.c_str(), &options));
        lxw_worksheet* sheet = workbook ? workbook_add_worksheet(workbook.get(), kSheetName) : nullptr;
        if (!sheet)
            return Fail(error, path, "the workbook could not be set up");
        const std::vector<std::string> titles = EntryFieldTitles();
        for (std::size_t column = 0; column < titles.size() && status == LXW_NO_ERROR; ++column)
            status = worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(column), titles[column].c_str(),
                                            nullptr);
        std::vector<std::string> fields;
        fields.reserve(kEntryFieldCount);
        lxw_row_t row = 1;
        for (auto entry = entries.begin(); entry != entries.end() && status == LXW_NO_ERROR; ++entry, ++row) {
            fields.clear();
            SplitEntryFields(*entry, kEntryFieldCount, &fields);
            for (std::size_t column = 0; column < fields.size() && status == LXW_NO_ERROR; ++column) {
                if (fields[column].empty())
                    continue; // as in the .xls export: no cell rather than an empty text
                status = worksheet_write_string(sheet, row, static_cast<lxw_col_t>(column),
                                                CellText(fields[column]).c_str(), nullptr);
            }
        }
        // Closing writes the file; its result is the one that says whether it is whole.
        const lxw_error closed = workbook_close(workbook.release());
        if (status == LXW_NO_ERROR)
            status = closed;
    }
    if (status != LXW_NO_ERROR)
        return Fail(error, path, lxw_strerror(status));
    if (!file.Commit()) {
        if (error)
            *error = file.Error();
        return false;
    }
    return true;
}

} // namespace upload
