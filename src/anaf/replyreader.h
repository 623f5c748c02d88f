#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <pugixml.hpp>

// Readers of the authority's replies, as the operations keep them in reply files or get them as
// bodies. Both refuse what the XML loader refuses (more than kMaxXmlFileBytes; for XML also a
// document type declaration) and read values as text.

// An XML reply: attributes of the root and the first child of the root with a given local name
// (whatever its prefix or namespace), which is how the authority's replies are read.
class XmlReply
{
public:
    bool LoadFile(const QString& path, QString& error);
    bool LoadBytes(const QByteArray& bytes, QString& error);
    bool IsLoaded() const;

    pugi::xml_node Root() const;
    // The root's attribute, when the root has it.
    std::optional<QString> RootAttribute(const char* name) const;
    // The first child element of the root with this local name (null when none).
    pugi::xml_node FirstChild(const char* localName) const;
    // An attribute of that first child, when both are there.
    std::optional<QString> ChildAttribute(const char* childLocalName, const char* attribute) const;

private:
    std::unique_ptr<pugi::xml_document> m_document = std::make_unique<pugi::xml_document>();
};

// A JSON reply object. Members are read as text whatever their JSON type: a number as the digits
// the authority sent (so that ids above 2^53, which a double cannot hold, keep every digit), true
// and false as "true" and "false", null and absent members as "".
class JsonReply
{
public:
    // A reply whose top level is an object; false with a reason otherwise.
    bool Parse(const QByteArray& bytes, QString& error);
    bool LoadFile(const QString& path, QString& error);

    bool Has(const QString& name) const { return m_object.contains(name); }
    QString Text(const QString& name) const;
    // A member that is an object (an empty reply when it is not).
    JsonReply Object(const QString& name) const;
    // The objects of a member that is an array (a member that is a single object counts as one).
    std::vector<JsonReply> Objects(const QString& name) const;
    // The parsed object; its numbers are held as strings of their digits.
    const QJsonObject& Raw() const { return m_object; }

private:
    QJsonObject m_object;
};
