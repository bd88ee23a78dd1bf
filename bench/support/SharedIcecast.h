#pragma once

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QString>

// What the benchmarks share: the icecast2 that the tests' CTest fixture starts.
namespace BenchSupport {

// The KEY=value lines of the fixture's service.env (path in RAVIX_ICECAST_ENV); empty when the
// file cannot be read or names no ICECAST_PORT.
inline QMap<QString, QString> sharedIcecast()
{
    QMap<QString, QString> values;
    QFile file(qEnvironmentVariable("RAVIX_ICECAST_ENV"));
    if (!file.open(QIODevice::ReadOnly)) {
        return values;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        const int equals = line.indexOf('=');
        if (equals > 0) {
            values.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
        }
    }
    if (!values.contains(QStringLiteral("ICECAST_PORT"))) {
        values.clear();
    }
    return values;
}

} // namespace BenchSupport
