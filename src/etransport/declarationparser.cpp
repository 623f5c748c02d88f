#include "etransport/declarationparser.h"

#include <exception>
#include <initializer_list>

#include <QFileInfo>
#include <QStringList>

#include <pugixml.hpp>

#include "common/xmlns.h"
#include "etransport/kinds.h"
#include "storage/log.h"
#include "storage/tdm.h"

namespace {

const QString kStructure = QStringLiteral("Eroare structura fisier xml eTransport (");

// Lookups below the declaration's root: each element of a path is a child, in its parent's
// namespace, of the element before it, so a file in its root's default namespace matches by the
// plain names.
class DeclarationReader
{
public:
    explicit DeclarationReader(const pugi::xml_node& root) : m_root(root) {}

    pugi::xml_node Element(std::initializer_list<const char*> path, QString* failure = nullptr) const
    {
        pugi::xml_node node = m_root;
        QStringList walked;
        for (const char* step : path) {
            walked << QLatin1String(step);
            node = ChildNs(node, QLatin1String(step), NamespaceUri(node));
            if (!node) {
                if (failure)
                    *failure = QStringLiteral("Elementul %1 lipseste").arg(walked.join(QLatin1Char('/')));
                return {};
            }
        }
        return node;
    }

    bool Has(std::initializer_list<const char*> path) const { return bool(Element(path)); }

    // The attribute's text (also when empty); false with the reason when the element or the
    // attribute is missing.
    bool Attribute(std::initializer_list<const char*> path, const char* name, QString& value, QString& failure) const
    {
        const pugi::xml_node element = Element(path, &failure);
        if (!element)
            return false;
        const pugi::xml_attribute attribute = element.attribute(name);
        if (!attribute) {
            QStringList walked;
            for (const char* step : path)
                walked << QLatin1String(step);
            failure =
                QStringLiteral("Atributul %1 lipseste din %2").arg(QLatin1String(name), walked.join(QLatin1Char('/')));
            return false;
        }
        value = QString::fromUtf8(attribute.value());
        return true;
    }

private:
    pugi::xml_node m_root;
};

// A read that failed is logged (the category without the journal) and its reason returned.
bool ReadLogged(Tdm& dm, const DeclarationReader& reader, std::initializer_list<const char*> path, const char* name,
                QString& value, QString& failure)
{
    if (reader.Attribute(path, name, value, failure))
        return true;
    WriteLog(dm, LogCategory::ErrorUnlisted, failure);
    return false;
}

int KindOfDeclaration(const DeclarationReader& reader)
{
    int kind = 0;
    if (reader.Has({"notificare", "corectie"}))
        kind = 1;
    if (reader.Has({"stergere"}))
        kind = 2;
    if (reader.Has({"modifVehicul"}))
        kind = 3;
    return kind;
}

void CheckTarget(Tdm& dm, int kind, int target)
{
    static const char* const kWhat[kTransportKindCount] = {"notificare", "corectie", "stergere",
                                                           "pentru modificare vehicul"};
    if (target >= 0 && target < kTransportKindCount && kind != target)
        dm.LastError += kStructure + QStringLiteral("Fiesierul selectat nu este ") + QLatin1String(kWhat[target]) +
                        QStringLiteral(")!");
}

void ReadDeclaration(Tdm& dm, const QString& path, int target, _ret_fact& r, QByteArray& bytes)
{
    pugi::xml_document document;
    QString loadError;
    if (!ReadLimitedFile(path, bytes, loadError) || !LoadXmlBytes(document, bytes, loadError))
        throw std::runtime_error(loadError.toStdString());
    const pugi::xml_node root = document.document_element();
    const DeclarationReader reader(root);
    QString failure;

    if (const pugi::xml_attribute xmlns = root.attribute("xmlns"))
        r.versiune = QString::fromUtf8(xmlns.value());
    if (r.versiune.trimmed().isEmpty()) {
        if (const pugi::xml_attribute location = root.attribute("xsi:schemaLocation"))
            r.versiune = QString::fromUtf8(location.value());
    }

    // The declarant's code; the partner's code is read into the same text below, so a
    // declaration without any partner code keeps the declarant's.
    QString code;
    if (const pugi::xml_attribute declarant = root.attribute("codDeclarant"))
        code = QString::fromUtf8(declarant.value());
    else
        dm.LastError += kStructure + QStringLiteral("CIF declarant)!");
    r.cif = DigitsToNumber(code);

    r.tip = KindOfDeclaration(reader);
    CheckTarget(dm, r.tip, target);

    if (r.tip == 0 || r.tip == 1) {
        if (!ReadLogged(dm, reader, {"notificare", "partenerComercial"}, "cod", code, failure) &&
            !ReadLogged(dm, reader, {"notificare", "dateTransport"}, "codTransportator", code, failure) &&
            !ReadLogged(dm, reader, {"notificare", "dateTransport"}, "codOrgTransport", code, failure)) {
            // No partner code is an error only when the transport organiser is Romanian.
            QString country = QStringLiteral("RO");
            QString unused;
            if (!reader.Attribute({"notificare", "dateTransport"}, "codTaraOrgTransport", country, unused))
                reader.Attribute({"notificare", "dateTransport"}, "codTaraTransportator", country, unused);
            if (country == QLatin1String("RO"))
                dm.LastError +=
                    QLatin1Char('\n') + kStructure + QStringLiteral("CIF client/transportator)!\n") + failure;
        }
        r.cifcl = DigitsToNumber(code);

        const QString documentError = QLatin1Char('\n') + kStructure + QStringLiteral("data document)!\n");
        if (!ReadLogged(dm, reader, {"notificare", "documenteTransport"}, "dataDocument", r.data_f, failure))
            dm.LastError += documentError + failure;
        // The document's number is optional in the authority's schema (its own examples go
        // without one): a document without it is stored with an empty number.
        const pugi::xml_node transportDocument = reader.Element({"notificare", "documenteTransport"});
        const bool numbered = !transportDocument || transportDocument.attribute("numarDocument");
        if (numbered &&
            !ReadLogged(dm, reader, {"notificare", "documenteTransport"}, "numarDocument", r.numar_f, failure))
            dm.LastError += documentError + failure;
    }

    bool uitRead = true;
    if (r.tip == 1)
        uitRead = ReadLogged(dm, reader, {"notificare", "corectie"}, "uit", r.uit, failure);
    else if (r.tip == 2)
        uitRead = ReadLogged(dm, reader, {"stergere"}, "uit", r.uit, failure);
    else if (r.tip == 3)
        uitRead = ReadLogged(dm, reader, {"modifVehicul"}, "uit", r.uit, failure);
    if (!uitRead)
        dm.LastError += QLatin1Char('\n') + kStructure + QStringLiteral("cod UIT)!\n") + failure;
}

} // namespace

_ret_fact ParseTransportXml(Tdm& dm, const QString& path, const Dataset& target, QByteArray* read)
{
    dm.LastError.clear();
    if (read)
        read->clear();
    _ret_fact r;
    // A folder, a pipe or a device is no declaration file: reading one could block for good.
    if (!QFileInfo(path).isFile())
        return r;

    QByteArray bytes;
    try {
        ReadDeclaration(dm, path, DeclarationKindOf(dm, target), r, bytes);
        if (read)
            *read = bytes;
    } catch (const std::exception& e) {
        const QString reason = QString::fromUtf8(e.what());
        WriteLog(dm, LogCategory::ErrorUnlisted, reason);
        dm.LastError = QStringLiteral("Eroare fisier xml!\n") + reason;
    }
    r.ok = dm.LastError.trimmed().isEmpty();
    return r;
}
