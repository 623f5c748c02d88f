#pragma once

#include <QString>

// What work of an earlier run left in the temporary folder: the working folders of the exports,
// the PDF converter and the validator ("ods-", "pdf-", "val-", "xlsx-" and six letters or digits)
// and the raw replies and reply logs of archive downloads ("<digits>.tmp", "<digits>.tmp.log").
// Work that ends removes its own; a run that was killed cannot.
//
// Every data module holds a shared lock on its temporary folder for the life of the process. At
// start it first tries the lock alone: when it gets it, no other running program of ours works in
// the folder, and whatever there matches the names above is removed (links themselves, never
// what they point to); when another holds the lock, nothing is removed. Anything else in the
// folder is left alone, and a folder that cannot be opened or read only means nothing is removed.
// Returns how many entries were removed.
int RemoveWorkLeftovers(const QString& tempFolder);
