#pragma once

#include <memory>
#include <vector>

#include <QMetaMethod>
#include <QObject>
#include <QSignalSpy>
#include <QStringList>

namespace RavixTest {

// One spy on every signal an object's own class declares (not its bases'), so a test can say
// which of them fired and how often.
class DeclaredSignals
{
public:
    explicit DeclaredSignals(QObject& object)
    {
        const QMetaObject* meta = object.metaObject();
        for (int index = meta->methodOffset(); index < meta->methodCount(); ++index) {
            const QMetaMethod method = meta->method(index);
            if (method.methodType() == QMetaMethod::Signal) {
                m_spies.push_back(std::make_unique<QSignalSpy>(&object, method));
                m_names.append(QString::fromLatin1(method.name()));
            }
        }
    }

    int declaredCount() const { return int(m_names.size()); }

    // "name xcount" for every signal that was emitted, in declaration order.
    QStringList emitted() const
    {
        QStringList names;
        for (size_t index = 0; index < m_spies.size(); ++index) {
            if (!m_spies[index]->isEmpty()) {
                names.append(QStringLiteral("%1 x%2").arg(m_names[int(index)]).arg(m_spies[index]->size()));
            }
        }
        return names;
    }

    void clear()
    {
        for (const std::unique_ptr<QSignalSpy>& spy : m_spies) {
            spy->clear();
        }
    }

private:
    std::vector<std::unique_ptr<QSignalSpy>> m_spies;
    QStringList m_names;
};

} // namespace RavixTest
