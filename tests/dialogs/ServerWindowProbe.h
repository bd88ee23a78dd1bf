#pragma once

#include <QAbstractButton>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QString>
#include <QStringList>
#include <QTest>

#include "DialogAnswerer.h"
#include "ui/dialogs/ServerWindow.h"

// The Server Manager as the operator has it: open, left alone by the answerer, whose boxes it records.
struct Manager {
    RavixTest::DialogAnswerer answerer;
    ServerWindow window;

    Manager()
    {
        answerer.leaveAlone(&window);
        window.show();
    }

    template <typename T = QWidget>
    T* get(const QString& name)
    {
        T* object = window.findChild<T*>(name);
        if (object == nullptr) {
            qFatal("no child %s", qPrintable(name));
        }
        return object;
    }
    QListWidget* list() { return get<QListWidget>(QStringLiteral("serverListWidget")); }
    QLineEdit* field(const QString& name) { return get<QLineEdit>(name); }
    void click(const QString& name) { get<QAbstractButton>(name)->click(); }
    // A radio button as the operator presses it: the group's idPressed switches the page.
    void pressType(const QString& name) { QTest::mouseClick(get<QRadioButton>(name), Qt::LeftButton); }
    QStringList rows()
    {
        QStringList texts;
        for (int row = 0; row < list()->count(); ++row) {
            texts.append(list()->item(row)->text());
        }
        return texts;
    }
    QStringList boxes() const
    {
        QStringList texts;
        for (const auto& dialog : answerer.dialogs()) {
            texts.append(dialog.title + QStringLiteral(" / ") + dialog.text);
        }
        return texts;
    }
    // The inline editor of a list row, while one is open.
    QLineEdit* nameEditor() { return list()->viewport()->findChild<QLineEdit*>(); }
    QString title() { return get<QGroupBox>(QStringLiteral("serverSettingsGroupBox"))->title(); }
};
