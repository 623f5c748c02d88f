#pragma once

#include <QString>

class Tdm;

// The authority's Java tools live in "duk" under the application folder, one sub-folder per
// component, each unpacked from an archive named after the sub-folder plus ".zip". Archives come
// over HTTPS from the deployment setting "download_base" (+ "duk/" + name + ".zip") and must match
// the SHA-256 listed for them in the manifest named by "tools_manifest" (a URL relative to the
// download base or an absolute https URL; lines "<sha256 hex>  <name>.zip") before anything is
// extracted.

// Component folders.
inline const QString kJreFolder = QStringLiteral("jre8");
inline const QString kPdfToolFolder = QStringLiteral("GenerareFactura_25072024");
inline const QString kValidatorFolder = QStringLiteral("06062024");

// "<AppFolder>duk" (no trailing "/").
QString ToolsFolder(Tdm& dm);

// The Java launcher: "duk/jre8/bin/java" when present, else the deployment setting "java", else
// the system `java` found on PATH; "" when there is none.
QString JavaLauncher(Tdm& dm);

// Presence tests of the converter ("dist/xmltopdfinv.jar" and "dist/generareFactura.jar") and of
// the validator ("DUKIntegrator.jar") in their component folder under "duk".
bool PdfToolPresent(Tdm& dm, const QString& folder);
bool ValidatorPresent(Tdm& dm, const QString& folder);

// Fetch and unpack one component; "Ok" on success, else the error text of the operation.
QString DownloadJavaRuntime(Tdm& dm);
QString DownloadTool(Tdm& dm, const QString& folder);
QString DownloadValidator(Tdm& dm, const QString& folder);

// What a tool command needs before it starts its tool.
enum class JavaTool
{
    PdfConverter,       // ConvertXmlToPdf
    PdfFolderConverter, // ConvertFolderToPdf
    Validator,          // ValidateInvoiceXml
};

// Makes sure Java and the tool are there, fetching what is missing. "" when the command may go on,
// else the text the command ends with.
QString DownloadJavaTools(Tdm& dm, JavaTool tool);
