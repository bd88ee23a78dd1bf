#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace RavixTest {

// A child process started by a test reports what it saw as event lines on standard output:
// "RAVIXTEST " and a one-line JSON object with the member "event" holding the name. The
// prefix keeps them apart from the program's own console output.
void printEvent(const QString& name, QJsonObject fields = {});

// The events in a child's standard output, in order.
QList<QJsonObject> parseEvents(const QByteArray& output);
// The first event of that name; an empty object when there is none.
QJsonObject findEvent(const QList<QJsonObject>& events, const QString& name);
QList<QJsonObject> findEvents(const QList<QJsonObject>& events, const QString& name);

} // namespace RavixTest
