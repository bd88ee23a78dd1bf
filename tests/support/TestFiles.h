#pragma once

#include <QByteArray>
#include <QString>

namespace RavixTest {

// CI runs as root, which passes every permission check: tests of modes and unreadable files
// skip there and run again as an unprivileged user.
bool isRoot();

// The whole file, or empty when it cannot be read.
QByteArray readFile(const QString& path);
QString readTextFile(const QString& path);

} // namespace RavixTest
