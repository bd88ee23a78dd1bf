#include "metadata/SongFormat.h"

namespace {

QRegularExpression placeholderExpression()
{
    static const QRegularExpression expression(QStringLiteral("%([^%]+)%"));
    return expression;
}

} // namespace

SongFormat::SongFormat(const QString& format)
    : m_format(format)
{
    // Literal pieces are escaped, so a format such as "(%ARTIST%) [%TITLE%]" only ever
    // matches its own brackets.
    QString pattern = QStringLiteral("^");
    qsizetype literalStart = 0;
    QRegularExpressionMatchIterator placeholders = placeholderExpression().globalMatch(format);
    while (placeholders.hasNext()) {
        const QRegularExpressionMatch placeholder = placeholders.next();
        pattern += QRegularExpression::escape(format.mid(literalStart, placeholder.capturedStart() - literalStart));
        pattern += QStringLiteral("(.+?)");
        m_names.append(placeholder.captured(1));
        literalStart = placeholder.capturedEnd();
    }
    pattern += QRegularExpression::escape(format.mid(literalStart));
    // "\z", not "$": "$" would also match before a final line feed, and a subject that
    // carries a line break is not the shape of any one-line format.
    pattern += QStringLiteral("\\z");
    m_matcher.setPattern(pattern);
}

bool SongFormat::match(const QString& subject, QList<Field>* fields) const
{
    const QRegularExpressionMatch result = m_matcher.match(subject);
    if (!result.hasMatch()) {
        return false;
    }
    if (fields) {
        fields->clear();
        for (qsizetype index = 0; index < m_names.size(); ++index) {
            fields->append({m_names.at(index), result.captured(int(index + 1))});
        }
    }
    return true;
}

QString SongFormat::fill(const QString& format, const QMap<QString, QString>& values)
{
    QString text = format;
    for (auto value = values.cbegin(); value != values.cend(); ++value) {
        text.replace(QLatin1Char('%') + value.key() + QLatin1Char('%'), value.value());
    }
    return text;
}

QString SongFormat::fillArtistTitle(const QString& format, const QString& artist, const QString& title)
{
    // "ARTIST" sorts before "TITLE", so this is the general filler's order too.
    return fill(format, {{QStringLiteral("ARTIST"), artist}, {QStringLiteral("TITLE"), title}});
}
