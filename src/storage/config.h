#pragma once

#include <stdexcept>

#include <QString>

class Tdm;

// A stored yes/no value that is neither true/false nor a number.
class ConversionError : public std::runtime_error
{
public:
    explicit ConversionError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The value stored under `name`; a missing name is stored with `defaultValue`, which is returned.
QString GetConfigValue(Tdm& dm, const QString& name, const QString& defaultValue);
// Replaces the value stored under `name`.
void SetConfigValue(Tdm& dm, const QString& name, const QString& value);
// The same for the encrypted values (names "enc_oauth2_*").
QString GetSecureConfigValue(Tdm& dm, const QString& name, const QString& defaultValue);
void SetSecureConfigValue(Tdm& dm, const QString& name, const QString& value);

// "true"/"false" in any case, or a number (0 is no). Anything else raises ConversionError.
bool ReadYesNo(const QString& value);
// GetConfigValue read as yes/no.
bool GetConfigBool(Tdm& dm, const QString& name, const QString& defaultValue = QStringLiteral("false"));
// The settings tab's way of writing a yes/no value.
inline QString YesNoText(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}
