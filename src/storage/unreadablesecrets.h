#pragma once

#include <QString>

class Database;
class SecretStore;

// The encrypted values kept in the database (token PINs, OAuth values) that this installation's
// key cannot open, as one message for the user that names each and where it is entered again;
// "" when every one opens. A value that cannot be opened reads as empty, so it must be said.
QString UnreadableSecretsMessage(Database& db, const SecretStore& secrets);
