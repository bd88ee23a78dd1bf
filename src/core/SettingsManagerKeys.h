#pragma once

#include <QAnyStringView>
#include <QSettings>
#include <QString>
#include <QVariant>

// Not part of the settings store's interface: the key helpers that its area files
// (SettingsManager*.cpp) share, so every record is written and read the same way.
namespace SettingsKeys {

// Stores the value with its own type; QSettings encodes it in the INI text.
template <typename T>
void write(QSettings& file, QAnyStringView key, const T& value)
{
    file.setValue(key, QVariant::fromValue(value));
}

// Reads with the field's current value as the default, converted plainly to the field's
// type: no range check, a text that is not a number gives 0, and a boolean is false only
// for "", "0" and "false".
template <typename T>
void read(const QSettings& file, QAnyStringView key, T& field)
{
    field = file.value(key, QVariant::fromValue(field)).template value<T>();
}

// Reads without a default: a missing key gives the type's empty value whatever the field held.
template <typename T>
void readWithoutDefault(const QSettings& file, QAnyStringView key, T& field)
{
    field = file.value(key).template value<T>();
}

// Reads with a default fixed by the file format instead of the field's value.
template <typename T>
void readWithDefault(const QSettings& file, QAnyStringView key, T& field, const T& defaultValue)
{
    field = file.value(key, QVariant::fromValue(defaultValue)).template value<T>();
}

// Opens the array for reading like QSettings::beginReadArray and returns how many entries
// to read: the declared size, but never past the highest entry the file holds, so a damaged
// or hand-edited size cannot make the reader loop for billions of entries. The caller ends
// the array with endArray as usual.
int beginBoundedReadArray(QSettings& file, const QString& name);

// Enumerations are stored as their number.
template <typename Enum>
void readEnum(const QSettings& file, QAnyStringView key, Enum& field)
{
    field = static_cast<Enum>(file.value(key, static_cast<int>(field)).toInt());
}

} // namespace SettingsKeys
