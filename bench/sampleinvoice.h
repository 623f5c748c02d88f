#pragma once

#include <QByteArray>

// A usual invoice of a few KB (twenty lines), different for every number.
inline QByteArray SampleInvoice(qint64 number)
{
    QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Invoice><ID>FCT" + QByteArray::number(number) + "</ID>\n";
    for (int line = 0; line < 20; ++line)
        xml += "  <InvoiceLine><ID>" + QByteArray::number(line) +
               "</ID><Item><Name>Produs de test cu o descriere ceva mai lunga</Name></Item>"
               "<Price><PriceAmount currencyID=\"RON\">100.00</PriceAmount></Price></InvoiceLine>\n";
    return xml + "</Invoice>\n";
}
