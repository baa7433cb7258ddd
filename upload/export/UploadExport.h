#pragma once
// Writing the entries of an upload to a file, without widgets, so that the
// page, the benchmark and tools share it.
#include "TextSink.h"

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace upload {

enum class ExportFormat { Csv, Workbook, None };

// By the chosen name's extension (the text after the last dot of its file
// name), in any letter case: containing "XLS" a workbook, else containing
// "CSV" a CSV file, else nothing is written.
ExportFormat ExportFormatOf(const std::string& path);

// The name proposed in the save dialog: "2026-12-17 05-06-07" for that local time.
std::string DefaultExportName(const std::tm& local);

// The CSV form: a header of "Data1," to "Data20," and one line of the twenty
// comma-joined fields per entry, every line ended by CR LF. Fields go out as
// the PLC sent them; only one holding a double quote, CR or LF is quoted
// (fileio/CsvText.h). False when the sink failed.
bool WriteCsvExport(const std::vector<std::string>& entries, fileio::TextSink& sink);

// Writes the CSV form over `path` as a whole (temporary file and rename); on
// failure `error` names the file and the reason and the old file is kept.
bool ExportCsvFile(const std::vector<std::string>& entries, const std::filesystem::path& path,
                   std::string* error);

} // namespace upload
