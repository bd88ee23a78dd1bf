#pragma once

#include <ctime>

#include <QByteArray>
#include <QtGlobal>

// The test environment runs in UTC; a clock change needs a zone that has one. The zone holds
// for the object's lifetime, then the one before comes back.
class LocalZone
{
public:
    explicit LocalZone(const char* zone)
        : m_saved(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~LocalZone()
    {
        qputenv("TZ", m_saved);
        tzset();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    QByteArray m_saved;
};
