#pragma once

#include <memory>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <pugixml.hpp>
#include <zip.h>

// Reading the spreadsheet packages back in tests: entries of the archive, one part's bytes and
// its XML, the attribute names of an element in their written order.

inline QStringList ZipEntries(const QString& path)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive)
        return {QStringLiteral("<not a zip archive>")};
    QStringList names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i)
        names << QString::fromUtf8(zip_get_name(archive, zip_uint64_t(i), 0));
    zip_close(archive);
    return names;
}

inline QByteArray ZipPart(const QString& path, const QString& entry)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive)
        return {};
    QByteArray bytes;
    zip_stat_t stat;
    if (zip_stat(archive, entry.toUtf8().constData(), 0, &stat) == 0) {
        if (zip_file_t* file = zip_fopen(archive, entry.toUtf8().constData(), 0)) {
            bytes.resize(qsizetype(stat.size));
            const zip_int64_t read = zip_fread(file, bytes.data(), stat.size);
            bytes.resize(read < 0 ? 0 : qsizetype(read));
            zip_fclose(file);
        }
    }
    zip_close(archive);
    return bytes;
}

// The part parsed; the document is empty when it is not well-formed XML.
inline std::unique_ptr<pugi::xml_document> ZipXml(const QString& path, const QString& entry)
{
    auto doc = std::make_unique<pugi::xml_document>();
    const QByteArray bytes = ZipPart(path, entry);
    if (!doc->load_buffer(bytes.constData(), size_t(bytes.size())))
        doc->reset();
    return doc;
}

inline QStringList AttributeNames(const pugi::xml_node& node)
{
    QStringList names;
    for (const pugi::xml_attribute& a : node.attributes())
        names << QString::fromUtf8(a.name());
    return names;
}

inline QStringList XmlnsNames(const QStringList& prefixes)
{
    QStringList names;
    for (const QString& p : prefixes)
        names << QStringLiteral("xmlns:") + p;
    return names;
}

inline QString Attr(const pugi::xml_node& node, const char* name)
{
    return QString::fromUtf8(node.attribute(name).value());
}

inline QString Text(const pugi::xml_node& node)
{
    return QString::fromUtf8(node.child_value());
}

inline QStringList ChildNames(const pugi::xml_node& node)
{
    QStringList names;
    for (const pugi::xml_node& c : node.children())
        if (c.type() == pugi::node_element)
            names << QString::fromUtf8(c.name());
    return names;
}

// The cells of the table "Export" as "type|value|paragraph" per row ("" when absent).
inline std::vector<QStringList> TableCells(const pugi::xml_document& content)
{
    std::vector<QStringList> rows;
    const pugi::xml_node table =
        content.child("office:document-content").child("office:body").child("office:spreadsheet").child("table:table");
    for (const pugi::xml_node& row : table.children("table:table-row")) {
        QStringList cells;
        for (const pugi::xml_node& cell : row.children("table:table-cell")) {
            const pugi::xml_node p = cell.child("text:p");
            cells << Attr(cell, "office:value-type") + QLatin1Char('|') +
                         (cell.attribute("office:value") ? Attr(cell, "office:value") : QStringLiteral("-")) +
                         QLatin1Char('|') + (p ? Text(p) : QStringLiteral("-"));
        }
        rows.push_back(cells);
    }
    return rows;
}
