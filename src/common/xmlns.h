#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QStringList>

#include <pugixml.hpp>

// Loading of outside XML files and the namespace-aware lookups over pugixml. Every reader of an
// invoice or declaration file loads it here, so that the size limit, the refusal of DTDs and
// entities and the 8-bit encodings are handled in one place.

// Files larger than this are refused before they are read.
inline constexpr qint64 kMaxXmlFileBytes = 10LL * 1024 * 1024;
// The reason given for such a file.
QString FileTooLargeReason();
// The start of every file-level error of an invoice (the reason follows): the same whether the
// parser or a check before the Java tools refused the file.
inline const QString kXmlFileErrorText = QStringLiteral("Eroare fisier xml!\n");

// Loads `path` into `document` as UTF-8 text. Files declared (or detected) as UTF-16,
// windows-1250, ISO-8859-2 or ISO-8859-1 are converted first. Refused, with a reason in `error`: a file
// that cannot be read, larger than kMaxXmlFileBytes, that holds a document type declaration
// (no entities are ever expanded or fetched), an unknown encoding, or text that is not XML.
bool LoadXmlFile(pugi::xml_document& document, const QString& path, QString& error);
// The same over bytes already read.
bool LoadXmlBytes(pugi::xml_document& document, const QByteArray& bytes, QString& error);
// The same, parsed within `bytes` (no copy): they are changed, and the document refers into them,
// so they must stay unchanged while it is in use.
bool LoadXmlBytesInPlace(pugi::xml_document& document, QByteArray& bytes, QString& error);
// The character of byte 0x80 + i in Windows code page 1250 (U+FFFD where the code page has none).
char16_t Windows1250High(int i);
// Reads a whole outside file of at most kMaxXmlFileBytes; false with a reason otherwise.
bool ReadLimitedFile(const QString& path, QByteArray& bytes, QString& error);

// The value of the root's "xmlns:<prefix>" declaration ("" when absent); an empty prefix
// gives the default namespace "xmlns".
QString DeclaredNamespace(const pugi::xml_node& root, const QString& prefix);
// The element's name without its prefix.
QString LocalName(const pugi::xml_node& element);
// The namespace URI the element's prefix (or the default namespace) resolves to among its own
// and its ancestors' declarations; "" when none is declared.
QString NamespaceUri(const pugi::xml_node& element);
// The first direct child element with this local name in this namespace URI; null when none.
pugi::xml_node ChildNs(const pugi::xml_node& parent, const QString& localName, const QString& namespaceUri);
// The same for any of several namespace URIs ("" for an element in no namespace).
pugi::xml_node ChildNs(const pugi::xml_node& parent, const QString& localName, const QStringList& namespaceUris);

// The namespace URI as NamespaceUri finds it, as the document holds it (UTF-8, "" when none is
// declared): nothing is allocated, for lookups repeated over many elements.
const char* NamespaceUriUtf8(const pugi::xml_node& element);
// Whether the element's namespace URI is one of these (UTF-8, "" for no namespace).
bool InNamespaces(const pugi::xml_node& element, const QByteArrayList& namespaceUris);
// ChildNs over UTF-8 names and URIs: nothing is allocated per child.
pugi::xml_node ChildNsUtf8(const pugi::xml_node& parent, const char* localName, const QByteArrayList& namespaceUris);
