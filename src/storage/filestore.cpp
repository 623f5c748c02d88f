#include "storage/filestore.h"
// Filled in by the file store work.
