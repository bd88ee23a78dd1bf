#pragma once

#include <functional>

#include <QList>
#include <QObject>
#include <QString>

class QWidget;

// Warning boxes queued for when the event loop runs: problems found while a window is being
// built never stop that with a modal box. Queued boxes come one at a time over the parent
// window, in the order they were queued: the next only once the previous one is closed and
// its onClosed has run. Texts are plain text. The window's child: a window destroyed first
// drops what is still queued. GUI thread.
class DeferredWarnings : public QObject
{
    Q_OBJECT

public:
    explicit DeferredWarnings(QWidget* window);

    void add(const QString& title, const QString& text, std::function<void()> onClosed = {});

private:
    void showAll();

    struct Warning {
        QString title;
        QString text;
        std::function<void()> onClosed;
    };

    QWidget* m_window = nullptr;
    QList<Warning> m_warnings;
    bool m_isShowing = false;
};
