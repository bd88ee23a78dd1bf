#pragma once

#include <functional>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTest>

#include "DialogAnswerer.h"
#include "LogCapture.h"
#include "ServerWindowProbe.h"
#include "core/SettingsManager.h"
#include "streaming/Streamer.h"

// The Server Manager's connection test as the operator runs it, and the texts its boxes hold.
namespace ServerWindowRun {

using Server = SettingsManager::ServerSettings;

// The client's connect time-out and the Link test's own, plus room for a loaded machine.
constexpr int kResultTimeoutMs = 30000;
// How long each result box stays up: the client's later signals arrive meanwhile.
constexpr int kAnswerDelayMs = 1000;
const char kTestingText[] = " Testing...";
const char kIdleText[] = " Test Connection";

inline SettingsManager* store()
{
    return SettingsManager::instance();
}

inline QString successText()
{
    return QStringLiteral("Success!\n\nConnection to server established.\n\n");
}

inline QString refusedText(const QString& reason)
{
    return QStringLiteral("Failed!\n\nConnection to server failed.\n\n") + reason;
}

inline QString unexpectedAnswerText()
{
    return refusedText(QStringLiteral("The server returned an unexpected answer. See below message for details\n\n"));
}

inline QString notReachedText()
{
    return QStringLiteral("Failed!\n\nCould not establish a connection to server.\n\nPlease check the server address "
                          "and port settings.\n\nError details:\n");
}

inline QString closedText(const QString& hint)
{
    return QStringLiteral("Failed!\n\nA connection could be established but the server closed the connection without "
                          "sending a response.\n\n") +
           hint + QStringLiteral("Error details:\n");
}

inline QString tlsOffHint()
{
    return QStringLiteral("This can happen if you are trying to connect to a SSL/TLS server but encryption is "
                          "disabled.\nPlease enable TLS/SSL encryption and try again.\n\n");
}

inline QString timedOutText()
{
    return QStringLiteral("Failed!\n\nConnection to server timed out.\n\n");
}

inline QString linkRejectedText(const QString& message)
{
    return QStringLiteral("Failed!\n\nServer rejected the connection:\n") + message;
}

// A TCP port nothing listens on.
inline int freeTcpPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// One test as the operator runs it: the button pressed, the one box, the button back.
struct Outcome {
    QList<RavixTest::DialogAnswerer::Dialog> dialogs;
    // Every box showed its text as plain text: server replies and socket errors are outside text.
    bool isPlainText = true;
    bool wasTesting = false;
    bool isIdleAgain = false;
    bool wasClientDeleted = false;
    // The client's last error while the (last) box was up, before the client goes.
    QString clientLastError;
    QStringList log;
};

// peerStep plays the server's part once the test runs (a peer on the test's own thread).
inline Outcome runConnectionTest(Manager& m, const std::function<void()>& peerStep = {})
{
    RavixTest::LogCapture log(RavixTest::LogCapture::Echo::None);
    auto* button = m.get<QPushButton>(QStringLiteral("testConnectionButton"));
    m.answerer.clear();
    Outcome outcome;
    m.answerer.setChooser([&outcome, &m](QMessageBox* box) -> QAbstractButton* {
        outcome.isPlainText = outcome.isPlainText && box->textFormat() == Qt::PlainText;
        if (const Streamer* client = m.window.testStreamer()) {
            outcome.clientLastError = client->getLastErrorMessage();
        }
        return nullptr;
    });
    button->click();
    const QPointer<Streamer> client = m.window.testStreamer();
    outcome.wasTesting = client != nullptr && button->text() == QLatin1String(kTestingText) && !button->isEnabled();
    if (peerStep) {
        peerStep();
    }
    // A client signalling twice would show its second box before the first one's event loop
    // ends, so both are recorded before the client can be deleted.
    QElapsedTimer clock;
    clock.start();
    while ((!client.isNull() || m.window.testStreamer() != nullptr) && clock.elapsed() < kResultTimeoutMs) {
        QTest::qWait(10);
    }
    outcome.wasClientDeleted = client.isNull();
    outcome.isIdleAgain = button->isEnabled() && button->text() == QLatin1String(kIdleText);
    outcome.dialogs = m.answerer.dialogs();
    outcome.log = log.messages();
    m.answerer.setChooser(nullptr);
    return outcome;
}

inline QString describe(const QList<RavixTest::DialogAnswerer::Dialog>& dialogs)
{
    QStringList texts;
    for (const auto& dialog : dialogs) {
        texts.append(dialog.title + QStringLiteral(" / ") + dialog.text);
    }
    return texts.join(QStringLiteral(" | "));
}

inline Server icecastRecord(const QString& mountpoint, int port, const QString& password)
{
    Server record;
    record.name = QStringLiteral("Main");
    record.serverType = 1;
    record.address = QStringLiteral("127.0.0.1");
    record.port = quint32(port);
    record.user = QStringLiteral("source");
    record.password = password;
    record.mountpoint = mountpoint;
    return record;
}

// A server of a type that logs in with a password alone.
inline Server passwordRecord(const QString& name, int serverType, int port, const QString& password)
{
    Server record;
    record.name = name;
    record.serverType = serverType;
    record.address = QStringLiteral("127.0.0.1");
    record.port = quint32(port);
    record.password = password;
    return record;
}

inline Server shoutcastRecord(int port, const QString& password)
{
    return passwordRecord(QStringLiteral("Shout"), 2, port, password);
}

inline Server linkRecord(int port, const QString& password)
{
    return passwordRecord(QStringLiteral("Link"), 4, port, password);
}

// Fixture passwords and everything derived from them must not reach the log.
inline QStringList leakedSecrets(const QStringList& log, const QStringList& secrets)
{
    QStringList leaked;
    for (const QString& secret : secrets) {
        const QString base64 = QString::fromLatin1(("source:" + secret).toUtf8().toBase64());
        for (const QString& line : log) {
            if (line.contains(secret) || line.contains(base64)) {
                leaked.append(line);
            }
        }
    }
    return leaked;
}

// What holds for every test: one box, the button back to idle, the client gone, the record
// and the list untouched, no secret in the log.
inline Outcome runChecked(Manager& m, const QStringList& secrets, const std::function<void()>& peerStep = {})
{
    const QList<Server> stored = store()->servers;
    const QStringList rows = m.rows();
    m.answerer.setAnswerDelayMs(kAnswerDelayMs);
    const Outcome outcome = runConnectionTest(m, peerStep);
    [&]() {
        QVERIFY(outcome.wasTesting);
        QVERIFY2(outcome.dialogs.size() == 1, qPrintable(describe(outcome.dialogs)));
        QVERIFY(outcome.isIdleAgain);
        QVERIFY(outcome.wasClientDeleted);
        QVERIFY(outcome.isPlainText);
        QCOMPARE(store()->servers.size(), stored.size());
        QCOMPARE(store()->servers.first().password, stored.first().password);
        QCOMPARE(m.rows(), rows);
        const QStringList leaked = leakedSecrets(outcome.log, secrets);
        QVERIFY2(leaked.isEmpty(), qPrintable(leaked.join(QLatin1Char('\n'))));
    }();
    return outcome;
}

} // namespace ServerWindowRun
