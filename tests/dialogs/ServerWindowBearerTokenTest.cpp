// A stored WebRTC server's bearer token in the Server Manager: kept off the screen while its
// field is not being edited, and out of the log and the accessible texts of the form.

#include <QAccessible>
#include <QLineEdit>
#include <QList>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include "LogCapture.h"
#include "RavixTest.h"
#include "ServerWindowProbe.h"
#include "core/SettingsManager.h"

namespace {

// Neither token contains the other, so a hit for one can never be the other still lying around.
const char kStoredToken[] = "stored-bearer-7f3a9c";
const char kTypedToken[] = "typed-bearer-52e1d0";

SettingsManager* store()
{
    return SettingsManager::instance();
}

// Every text the form gives assistive technology that holds the token, with the widget's name.
QStringList accessibleLeaks(QWidget* window, const QString& token)
{
    // findChildren() returns descendants but not the window itself, so the window is put in front
    // by hand.
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    QStringList leaks;
    for (QWidget* widget : widgets) {
        // Qt returns null for a widget it has no accessible interface for; the three interface
        // texts below then fall back to an empty string, which holds no token.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        // The interface is asked as well as the widget because it can build texts of its own: for
        // a line edit, Value comes from the contents and not from a property set on the widget.
        const QStringList texts = {widget->accessibleName(), widget->accessibleDescription(),
                                   accessible ? accessible->text(QAccessible::Name) : QString(),
                                   accessible ? accessible->text(QAccessible::Description) : QString(),
                                   accessible ? accessible->text(QAccessible::Value) : QString()};
        for (const QString& text : texts) {
            if (text.contains(token)) {
                leaks.append(widget->objectName() + QStringLiteral(": ") + text);
            }
        }
    }
    return leaks;
}

} // namespace

class ServerWindowBearerTokenTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tokenHiddenUnlessEdited();
};

void ServerWindowBearerTokenTest::initTestCase()
{
    QCOMPARE(store()->init(QString()), SettingsManager::Success);
}

void ServerWindowBearerTokenTest::tokenHiddenUnlessEdited()
{
    const QString stored = QString::fromLatin1(kStoredToken);
    const QString typed = QString::fromLatin1(kTypedToken);
    SettingsManager::ServerSettings webRTC;
    webRTC.name = QStringLiteral("Whip");
    webRTC.serverType = 3;
    webRTC.whip = QStringLiteral("https://whip.example/live");
    webRTC.bearerToken = stored;
    store()->servers = {webRTC};
    // Capturing starts before the Manager is built, so messages logged while the form loads the
    // stored token are searched as well.
    RavixTest::LogCapture log;

    Manager m;
    QVERIFY(QTest::qWaitForWindowExposed(&m.window));
    // Keyboard focus goes to the active window; without this step the hasFocus() wait below could
    // run out.
    m.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&m.window));
    QLineEdit* field = m.field(QStringLiteral("webRTCBearerLineEdit"));
    QVERIFY(field->isVisible());
    QCOMPARE(field->echoMode(), QLineEdit::PasswordEchoOnEdit);
    QCOMPARE(field->text(), stored);
    // text() returns the real token in every echo mode; displayText() is what is painted, so this
    // is the check for the screen.
    QVERIFY2(!field->displayText().contains(stored), qPrintable(field->displayText()));
    QCOMPARE(field->accessibleName(), QStringLiteral("Enter bearer token (optional)"));
    QVERIFY(field->accessibleDescription().isEmpty());
    QVERIFY2(accessibleLeaks(&m.window, stored).isEmpty(), qPrintable(accessibleLeaks(&m.window, stored).join('\n')));

    // The operator sees what is typed while editing, and only then.
    field->setFocus();
    QTRY_VERIFY(field->hasFocus());
    // With PasswordEchoOnEdit the first key typed clears the old contents, so the field holds the
    // typed token alone and not both joined.
    QTest::keyClicks(field, typed);
    QCOMPARE(field->text(), typed);
    QCOMPARE(field->displayText(), typed);
    // Editing ends when the field loses the focus, and that masks it again; another field has to
    // take the focus for this.
    m.field(QStringLiteral("webRTCWhipLineEdit"))->setFocus();
    QTRY_VERIFY(!field->hasFocus());
    QVERIFY2(!field->displayText().contains(typed), qPrintable(field->displayText()));
    QVERIFY2(accessibleLeaks(&m.window, typed).isEmpty(), qPrintable(accessibleLeaks(&m.window, typed).join('\n')));

    m.click(QStringLiteral("saveButton"));
    QVERIFY(!m.window.isVisible());
    QCOMPARE(store()->servers.first().bearerToken, typed);
    QVERIFY2(accessibleLeaks(&m.window, typed).isEmpty(), qPrintable(accessibleLeaks(&m.window, typed).join('\n')));
    // Searched last, so that loading, editing and saving are all covered.
    QVERIFY(!log.anyContains(stored));
    QVERIFY(!log.anyContains(typed));
}

RAVIX_TEST_MAIN(ServerWindowBearerTokenTest)
#include "ServerWindowBearerTokenTest.moc"
