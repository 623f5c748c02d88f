#pragma once

#include <QByteArray>
#include <QString>

#include "efactura/invoiceparser.h"

class Dataset;
class Tdm;

// Reads the summary of an e-Transport declaration file (namespaces
// "mfp:anaf:dgti:eTransport:declaratie:v1" and "...:v2") and checks that its kind fits `target`,
// one of the four declaration lists. Fills ok, tip (0..3), cif, cifcl, data_f, numar_f,
// versiune and uit of the record. Clears dm.LastError and gathers the structure errors in it;
// every failed read is logged under "Eroare ". A missing file (or anything that is not a regular
// file) gives ok false, kind 0 and an empty LastError. Never raises. With `read`, the file's bytes
// as read (the one read the summary comes from; empty when the file could not be read), for an
// importer that stores what it listed.
_ret_fact ParseTransportXml(Tdm& dm, const QString& path, const Dataset& target, QByteArray* read = nullptr);
