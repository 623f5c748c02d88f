#include "storage/companyfolders.h"
// Filled in by the company folder work.
