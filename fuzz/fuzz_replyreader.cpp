// The readers of the authority's replies over any bytes, read as XML and as JSON, asked for what
// the operations ask of them.
#include <cstddef>
#include <cstdint>

#include <QByteArray>

#include "anaf/replyreader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    XmlReply xml;
    QString error;
    if (xml.LoadBytes(bytes, error)) {
        for (const char* name : {"dateResponse", "ExecutionStatus", "index_incarcare", "stare", "id_descarcare"})
            (void)xml.RootAttribute(name);
        (void)xml.FirstChild("Errors");
        (void)xml.ChildAttribute("Errors", "errorMessage");
        (void)xml.ChildAttribute("Error", "errorMessage");
    } else if (error.isEmpty()) {
        __builtin_trap(); // a refusal always says why
    }

    JsonReply json;
    error.clear();
    if (json.Parse(bytes, error)) {
        for (const char* name : {"eroare", "error", "stare", "trace_id", "dateResponse", "index_incarcare", "UIT",
                                 "numar_total_pagini", "ExecutionStatus"})
            (void)json.Text(QLatin1String(name));
        for (const JsonReply& message : json.Objects(QStringLiteral("mesaje")))
            for (const char* name : {"cif", "data_creare", "detalii", "id_solicitare", "id", "tip"})
                (void)message.Text(QLatin1String(name));
        for (const JsonReply& e : json.Objects(QStringLiteral("Errors")))
            (void)e.Text(QStringLiteral("errorMessage"));
        (void)json.Object(QStringLiteral("Errors")).Text(QStringLiteral("errorMessage"));
    } else if (error.isEmpty()) {
        __builtin_trap();
    }
    return 0;
}
