/*
 * Turns events into marked lines on standard output and back: one process prints them, the other
 * parses the collected output and filters it by name.
 */
#include "ChildEvents.h"

#include <cstdio>

#include <QJsonDocument>

namespace RavixTest {

namespace {

const QByteArray kPrefix = QByteArrayLiteral("RAVIXTEST ");

} // namespace

void printEvent(const QString& name, QJsonObject fields)
{
    // Replaces an "event" member the caller may have put in fields.
    fields.insert(QStringLiteral("event"), name);
    const QByteArray line = kPrefix + QJsonDocument(fields).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    // Output to a pipe is buffered in blocks; without the flush a waiting parent would not see the
    // line yet.
    std::fflush(stdout);
}

QList<QJsonObject> parseEvents(const QByteArray& output)
{
    QList<QJsonObject> events;
    const QList<QByteArray> lines = output.split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith(kPrefix)) {
            // A line cut short is not valid JSON and adds an empty object to the list.
            events.append(QJsonDocument::fromJson(line.mid(kPrefix.size())).object());
        }
    }
    return events;
}

QJsonObject findEvent(const QList<QJsonObject>& events, const QString& name)
{
    const QList<QJsonObject> found = findEvents(events, name);
    return found.isEmpty() ? QJsonObject() : found.first();
}

QList<QJsonObject> findEvents(const QList<QJsonObject>& events, const QString& name)
{
    QList<QJsonObject> found;
    for (const QJsonObject& event : events) {
        if (event.value(QStringLiteral("event")).toString() == name) {
            found.append(event);
        }
    }
    return found;
}

} // namespace RavixTest
