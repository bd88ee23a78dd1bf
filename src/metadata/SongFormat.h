#pragma once

#include <QList>
#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// A song text shape with %NAME% placeholders, such as "%ARTIST% - %TITLE%", in both
// directions: matching a text against it to take the fields out, and filling a format with
// fields. The network source, the protocol writer and the sources that build a title from
// artist and title all go through this one class, so a format means the same everywhere.
class SongFormat
{
public:
    // One captured placeholder, in the order of the format.
    struct Field {
        QString name;
        QString value;
    };

    explicit SongFormat(const QString& format);

    QString format() const { return m_format; }
    // The placeholder names in order, repeats included.
    QStringList names() const { return m_names; }

    // Whether the whole subject has the format's shape; on a match, *fields (when given)
    // receives one entry per placeholder. Literal text stands for itself, each placeholder
    // takes one or more characters, as few as possible, and never a line break.
    bool match(const QString& subject, QList<Field>* fields = nullptr) const;

    // Replaces every "%NAME%" of the format by its value, name by name in ascending order,
    // each on the text the previous ones left; placeholders without a value stay as they are.
    static QString fill(const QString& format, const QMap<QString, QString>& values);
    // The title of a source that knows artist and title: "%ARTIST%", then "%TITLE%".
    static QString fillArtistTitle(const QString& format, const QString& artist, const QString& title);

private:
    QString m_format;
    QStringList m_names;
    QRegularExpression m_matcher;
};
