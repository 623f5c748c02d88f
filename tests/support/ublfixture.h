/*
 * Builds, in memory, the UTF-8 bytes of a small fixed UBL invoice for tests, where only the
 * invoice number and the supplier's VAT code change between calls.
 */
#pragma once

#include <QByteArray>
#include <QString>

#include "common/ublnamespaces.h"

// A small sent invoice (supplier RO12345678 unless given, customer RO87654321, 100 + 19 % VAT).
inline QByteArray InvoiceXml(const QString& number, const QString& supplier = QStringLiteral("RO12345678"))
{
    // The namespace macros join the raw strings at compile time, so they must expand to string
    // literals. The two-argument arg() fills %1 and %2 in one pass, so a number that itself
    // contains "%2" stays as written. For example, InvoiceXml("F1") gives <cbc:ID>F1</cbc:ID> and
    // supplier CompanyID RO12345678. The tax lines agree: 19 % of 100.00 is 19.00.
    return QStringLiteral(
               R"(<?xml version="1.0" encoding="UTF-8"?>
<Invoice xmlns=")" TIVRA_UBL_NS("Invoice-2") R"(" xmlns:cac=")" TIVRA_UBL_NS(
                   "CommonAggregateComponents-2") R"(" xmlns:cbc=")" TIVRA_UBL_NS("CommonBasicComponents-2") R"(">
  <cbc:ID>%1</cbc:ID>
  <cbc:IssueDate>2026-11-30</cbc:IssueDate>
  <cbc:InvoiceTypeCode>380</cbc:InvoiceTypeCode>
  <cac:AccountingSupplierParty><cac:Party>
    <cac:PartyTaxScheme><cbc:CompanyID>%2</cbc:CompanyID><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:PartyTaxScheme>
    <cac:PartyLegalEntity><cbc:RegistrationName>Furnizor</cbc:RegistrationName></cac:PartyLegalEntity>
  </cac:Party></cac:AccountingSupplierParty>
  <cac:AccountingCustomerParty><cac:Party>
    <cac:PartyTaxScheme><cbc:CompanyID>RO87654321</cbc:CompanyID><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:PartyTaxScheme>
    <cac:PartyLegalEntity><cbc:RegistrationName>Client</cbc:RegistrationName></cac:PartyLegalEntity>
  </cac:Party></cac:AccountingCustomerParty>
  <cac:TaxTotal><cbc:TaxAmount currencyID="RON">19.00</cbc:TaxAmount>
    <cac:TaxSubtotal><cbc:TaxableAmount currencyID="RON">100.00</cbc:TaxableAmount><cbc:TaxAmount currencyID="RON">19.00</cbc:TaxAmount>
      <cac:TaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>19</cbc:Percent><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:TaxCategory>
    </cac:TaxSubtotal></cac:TaxTotal>
</Invoice>
)")
        .arg(number, supplier)
        .toUtf8();
}
