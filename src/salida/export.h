// Writers of an extraction batch: one Excel workbook, text files, Word files and
// searchable PDFs, the review report, and the names of output files. Every file
// is built in memory and saved atomically. Thread-safe: no shared state.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "extraccion/diccionario.h"
#include "pipeline/pipeline.h"
#include "escritores/docx.h"

namespace lecturnia::exportacion {

using Documentos = std::vector<pipeline::ResultadoDocumento>;
using Campos = std::vector<extract::Campo>;

// Format words; any other word is written as text.
inline constexpr std::string_view kPDF = "pdf";
inline constexpr std::string_view kTXT = "txt";
inline constexpr std::string_view kWord = "word";
inline constexpr std::string_view kExcel = "excel";

// The default output folder of `carpeta`: "OCR_<name>" beside it.
std::string CarpetaSalida(std::string_view carpeta);

// The output paths of an export: the single joined file (always for Excel) or
// one per document, in document order, with names unique ignoring case.
std::vector<std::string> RutasSalida(const std::string& carpeta, std::string_view formato,
                                     bool unido, const Documentos& docs);
// The output path of one document exported alone: its own name, never suffixed.
std::string RutaIndividual(const std::string& carpeta, std::string_view formato,
                           const std::string& rutaDocumento);

// How the reviewer left one document of an invoices batch: "correcta",
// "revisada", "a revisar: <reason>" or "duplicada de <file>".
struct EstadoFila {
  std::string Texto;
  bool Duplicada = false;
};

// The workbook "OCR" sheet: a row per document, a column per field, doubtful
// values on a pale yellow fill; `completo` adds each document's full text.
// With `estados` (one per document: an invoices batch) the sheet also gets the
// surcharge and withholding columns, a status column and a totals row, and a
// second sheet totals the VAT rates; duplicates count in no total.
// On failure the file at `ruta` is left as it was.
Estado ExportarExcel(const Documentos& docs, const Campos& campos, bool completo,
                     const std::string& ruta, const std::vector<EstadoFila>& estados = {});
Estado ExportarTXT(const Documentos& docs, const Campos& campos, bool completo,
                   const std::string& carpeta, bool unido);
Estado ExportarWord(const Documentos& docs, const Campos& campos, const std::string& carpeta,
                    bool unido);
// Documents read entirely from a PDF's own text layer are copied as they are;
// failed documents get no PDF.
Estado ExportarPDF(const Documentos& docs, const std::string& carpeta, bool unido);

// Writes "informe-revision.csv" listing the failed documents and those to
// review, or removes it when there are none; the number of rows listed.
std::pair<int, Estado> ExportarInforme(const Documentos& docs, const Campos& campos,
                                       const std::string& carpeta);

// Internals exposed for tests.
void escribirBloqueTXT(std::string& b, const pipeline::ResultadoDocumento& d, const Campos& campos,
                       bool completo);
std::vector<DocTexto> docx(std::span<const pipeline::ResultadoDocumento> docs,
                           const Campos& campos);
std::string celda(std::string_view texto);

}  // namespace lecturnia::exportacion
