#include "UploadExport.h"

#include "AsciiCase.h"
#include "AtomicFile.h"
#include "CsvText.h"
#include "EntryFields.h"
#include "FileCalls.h"

#include <cstdio>

namespace upload {

namespace {

std::string UpperExtension(const std::string& path) {
    const std::string name = fileio::Utf8Of(fileio::PathFromUtf8(path).filename());
    const auto dot = name.rfind('.');
    return ascii::Upper(dot == std::string::npos ? std::string() : name.substr(dot + 1));
}

} // namespace

ExportFormat ExportFormatOf(const std::string& path) {
    const std::string extension = UpperExtension(path);
    if (extension.find("XLS") != std::string::npos)
        return ExportFormat::Workbook;
    if (extension.find("CSV") != std::string::npos)
        return ExportFormat::Csv;
    return ExportFormat::None;
}

std::string DefaultExportName(const std::tm& local) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

bool WriteCsvExport(const std::vector<std::string>& entries, fileio::TextSink& sink) {
    if (!sink.Append(EntryCsvHeader()))
        return false;
    std::string line;
    std::vector<std::string> fields;
    fields.reserve(kEntryFieldCount);
    for (const std::string& entry : entries) {
        fields.clear();
        SplitEntryFields(entry, kEntryFieldCount, &fields);
        line.clear();
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (k)
                line += ',';
            fileio::AppendCsvField(line, fields[k]);
        }
        line += "\r\n";
        if (!sink.Append(line))
            return false;
    }
    return true;
}

bool ExportCsvFile(const std::vector<std::string>& entries, const std::filesystem::path& path,
                   std::string* error) {
    fileio::AtomicFileWriter writer(path);
    const bool ok = WriteCsvExport(entries, writer) && writer.Commit();
    if (!ok && error)
        *error = writer.Error();
    return ok;
}

} // namespace upload
