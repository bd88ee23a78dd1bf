#include "TestFiles.h"

#include <QFile>

#include <unistd.h>

namespace RavixTest {

bool isRoot()
{
    return ::geteuid() == 0;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString readTextFile(const QString& path)
{
    return QString::fromUtf8(readFile(path));
}

} // namespace RavixTest
