#include "anaf/replyreader.h"

#include <cstring>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

#include "common/xmlns.h"

namespace {

bool IsJsonNumber(const QByteArray& token)
{
    static const QRegularExpression number(QStringLiteral(R"(^-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?$)"));
    return number.match(QString::fromLatin1(token)).hasMatch();
}

// QJsonDocument turns numbers into doubles (or 64-bit integers), so ids with more digits would
// change. Members are only ever read as text, so every number outside strings becomes the string
// of its digits before parsing. A malformed number (which Qt's parser would partly accept) fails.
bool QuoteNumbers(const QByteArray& bytes, QByteArray& out)
{
    out.clear();
    out.reserve(bytes.size() + 64);
    bool inString = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (inString) {
            out += c;
            if (c == '\\' && i + 1 < bytes.size())
                out += bytes[++i];
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            out += c;
            continue;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            qsizetype end = i;
            while (end < bytes.size() && bytes[end] != '\0' && std::strchr("+-.0123456789eE", bytes[end]))
                ++end;
            const QByteArray token = bytes.mid(i, end - i);
            if (!IsJsonNumber(token))
                return false;
            out += '"';
            out += token;
            out += '"';
            i = end - 1;
            continue;
        }
        out += c;
    }
    return true;
}

QString ValueText(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
        return {};
    }
}

} // namespace

bool XmlReply::LoadFile(const QString& path, QString& error)
{
    return LoadXmlFile(*m_document, path, error);
}

bool XmlReply::LoadBytes(const QByteArray& bytes, QString& error)
{
    return LoadXmlBytes(*m_document, bytes, error);
}

bool XmlReply::IsLoaded() const
{
    return bool(m_document->document_element());
}

pugi::xml_node XmlReply::Root() const
{
    return m_document->document_element();
}

std::optional<QString> XmlReply::RootAttribute(const char* name) const
{
    const pugi::xml_attribute attribute = Root().attribute(name);
    if (!attribute)
        return std::nullopt;
    return QString::fromUtf8(attribute.value());
}

pugi::xml_node XmlReply::FirstChild(const char* localName) const
{
    const QString wanted = QString::fromUtf8(localName);
    for (pugi::xml_node child = Root().first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element && LocalName(child) == wanted)
            return child;
    }
    return {};
}

std::optional<QString> XmlReply::ChildAttribute(const char* childLocalName, const char* attribute) const
{
    const pugi::xml_attribute found = FirstChild(childLocalName).attribute(attribute);
    if (!found)
        return std::nullopt;
    return QString::fromUtf8(found.value());
}

bool JsonReply::Parse(const QByteArray& bytes, QString& error)
{
    m_object = QJsonObject();
    if (bytes.size() > kMaxXmlFileBytes) {
        error = QStringLiteral("Fisierul depaseste %1 MB").arg(kMaxXmlFileBytes / (1024 * 1024));
        return false;
    }
    QByteArray quoted;
    if (!QuoteNumbers(bytes, quoted)) {
        error = QStringLiteral("Numar invalid in raspunsul JSON");
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(quoted, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = parseError.errorString();
        return false;
    }
    if (!document.isObject()) {
        error = QStringLiteral("Raspunsul nu este un obiect JSON");
        return false;
    }
    m_object = document.object();
    return true;
}

bool JsonReply::LoadFile(const QString& path, QString& error)
{
    m_object = QJsonObject();
    QByteArray bytes;
    return ReadLimitedFile(path, bytes, error) && Parse(bytes, error);
}

QString JsonReply::Text(const QString& name) const
{
    return ValueText(m_object.value(name));
}

JsonReply JsonReply::Object(const QString& name) const
{
    JsonReply reply;
    reply.m_object = m_object.value(name).toObject();
    return reply;
}

std::vector<JsonReply> JsonReply::Objects(const QString& name) const
{
    std::vector<JsonReply> objects;
    const QJsonValue value = m_object.value(name);
    if (value.isObject()) {
        objects.emplace_back();
        objects.back().m_object = value.toObject();
    }
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isObject())
            continue;
        objects.emplace_back();
        objects.back().m_object = item.toObject();
    }
    return objects;
}
