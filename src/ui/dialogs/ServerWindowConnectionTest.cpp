// The connection test: a throw-away client of the checked type, built from the form as typed,
// started once and judged by the first signal that tells the outcome.

#include "ui/dialogs/ServerWindow.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "core/Version.h"
#include "link/RavixSrtStreamer.h"
#include "streaming/Icecast.h"
#include "streaming/ServerReplyText.h"
#include "streaming/Shoutcast.h"
#include "streaming/Streamer.h"
#include "ui_ServerWindow.h"

namespace {

constexpr int kTestIcecastId = 0;
constexpr int kTestShoutcastId = 1;
constexpr int kTestLinkId = 3;
constexpr int kTestIcecastType = 1;
constexpr int kTestShoutcastType = 2;
constexpr int kTestConnectTimeoutMs = 5000;
// A Link client that is connected but never hears back on its hello would wait for good: the
// dialog gives up once the connect time-out and as long again have passed.
constexpr int kLinkTestTimeoutMs = kTestConnectTimeoutMs + 5000;
// No audio is sent; the numbers only shape the login and the hello.
constexpr int kTestCodec = 0;
constexpr int kTestBitRate = 128;
constexpr int kTestChannelCount = 2;
constexpr int kTestSampleRate = 48000;
const char kTestLinkHelloCodec[] = "mp3";

QString trimmedText(const QLineEdit* field)
{
    return field->text().trimmed();
}

// Checked before the test, so the text is a port; 0 tells the client it is none.
int portOf(const QLineEdit* field)
{
    bool isNumber = false;
    const int port = field->text().trimmed().toInt(&isNumber, 10);
    return isNumber ? port : 0;
}

} // namespace

void ServerWindow::on_testConnectionButton_clicked()
{
    // One test at a time; the disabled button says so to the operator, this to any caller.
    if (m_testStreamer != nullptr || !validateTabs()) {
        return;
    }
    SettingsManager::ServerSettings test;
    test.name = QStringLiteral("Test Server");

    Streamer* client = nullptr;
    switch (ui->serverRadioButtonGroup->checkedId()) {
    case kTestIcecastId:
        client = buildIcecastTestClient(test);
        break;
    case kTestShoutcastId:
        client = buildShoutcastTestClient(test);
        break;
    case kTestLinkId:
        if (trimmedText(ui->ravixLinkClientPasswordLineEdit).isEmpty()) {
            showError(tr("A password is required to connect to a RAVIX Link server."));
            ui->testConnectionButton->setEnabled(true);
            ui->testConnectionButton->setText(QStringLiteral(" ") + tr("Test Connection"));
            return;
        }
        client = buildLinkTestClient(test);
        break;
    default:
        showError(tr("Invalid server type selected."));
        return;
    }

    m_testStreamer = client;
    connectResultHandlers(client, test);
    ui->testConnectionButton->setEnabled(false);
    ui->testConnectionButton->setText(QStringLiteral(" ") + tr("Testing..."));
    client->setConnectTimeout(kTestConnectTimeoutMs);
    if (test.serverType == RavixSrtStreamer::kServerType) {
        connect(&m_linkTestTimer, &QTimer::timeout, this, [this, client, test]() { timeoutHandler(client, test); });
        m_linkTestTimer.setSingleShot(true);
        m_linkTestTimer.start(kLinkTestTimeoutMs);
    }
    const Streamer::Error result = client->startStream();
    // A start refused before any connect (a port the client cannot use) signals nothing, and
    // the test would stay at "Testing..." for good; it ends like a connect that failed.
    if (result != Streamer::NoError && m_testStreamer == client && client->getState() != Streamer::Connecting) {
        connectionLostHandler(client, test, Streamer::ConnectionRefused);
    }
}

Streamer* ServerWindow::buildIcecastTestClient(SettingsManager::ServerSettings& test)
{
    test.serverType = kTestIcecastType;
    test.icecastProtocol = ui->icecastLegacyCheckBox->isChecked() ? 1 : 0;
    test.useEncryption = ui->icecastEncryptionCheckBox->isChecked();
    test.icyIsPublic = ui->icecastPublicCheckBox->isChecked();

    auto* client = new Icecast(test.useEncryption);
    client->setStationName(test.name);
    client->setAddress(trimmedText(ui->icecastAddressLineEdit));
    client->setPort(portOf(ui->icecastPortLineEdit));
    client->setUser(trimmedText(ui->icecastUsernameLineEdit));
    // As typed, like the stored password: blanks at its ends are part of the secret.
    client->setPassword(ui->icecastPasswordLineEdit->text());
    client->setIcyName(trimmedText(ui->icecastIcyNameLineEdit));
    client->setIcyDescription(trimmedText(ui->icecastIcyDescriptionLineEdit));
    client->setIcyGenre(trimmedText(ui->icecastIcyGenreLineEdit));
    client->setIcyURL(trimmedText(ui->icecastIcyURLLineEdit));
    client->setIcyIsPublic(test.icyIsPublic);
    client->setMountpoint(trimmedText(ui->icecastMountpointLineEdit));
    client->setIcecastProtocol(test.icecastProtocol);
    client->setReconnectMode(Streamer::Never);
    client->setCodec(kTestCodec);
    client->setChannelCount(kTestChannelCount);
    client->setSampleRate(kTestSampleRate);
    client->setBitRate(kTestBitRate);
    client->applySecuritySettings(m_settingsManager->securitySettings);
    client->setUserAgent(QString::fromLatin1(Ravix::kUserAgent));
    return client;
}

Streamer* ServerWindow::buildShoutcastTestClient(SettingsManager::ServerSettings& test)
{
    test.serverType = kTestShoutcastType;
    test.useEncryption = false;
    test.icyIsPublic = ui->shoutcastPublicCheckBox->isChecked();

    auto* client = new Shoutcast(false);
    client->setStationName(test.name);
    client->setAddress(trimmedText(ui->shoutcastAddressLineEdit));
    client->setPort(portOf(ui->shoutcastPortLineEdit));
    client->setUser(trimmedText(ui->shoutcastUsernameLineEdit));
    client->setPassword(ui->shoutcastPasswordLineEdit->text());
    // Checked before the test: empty or a number above 0.
    const QString streamID = trimmedText(ui->shoutcastStreamIDLineEdit);
    client->setStreamId(streamID.isEmpty() ? 0 : streamID.toInt(nullptr, 10));
    client->setIcyName(trimmedText(ui->shoutcastIcyNameLineEdit));
    client->setIcyDescription(trimmedText(ui->shoutcastIcyDescriptionLineEdit));
    client->setIcyGenre(trimmedText(ui->shoutcastIcyGenreLineEdit));
    client->setIcyURL(trimmedText(ui->shoutcastIcyURLLineEdit));
    client->setIcyIsPublic(test.icyIsPublic);
    client->setIcyIRC(trimmedText(ui->shoutcastIcyIRCLineEdit));
    client->setIcyICQ(trimmedText(ui->shoutcastIcyICQLineEdit));
    client->setIcyAIM(trimmedText(ui->shoutcastIcyAIMLineEdit));
    client->setReconnectMode(Streamer::Never);
    client->setCodec(kTestCodec);
    client->setBitRate(kTestBitRate);
    client->setChannelCount(kTestChannelCount);
    client->setSampleRate(kTestSampleRate);
    client->applySecuritySettings(m_settingsManager->securitySettings);
    client->setUserAgent(QString::fromLatin1(Ravix::kUserAgent));
    return client;
}

Streamer* ServerWindow::buildLinkTestClient(SettingsManager::ServerSettings& test)
{
    test.serverType = RavixSrtStreamer::kServerType;
    test.useEncryption = false;
    const QString password = trimmedText(ui->ravixLinkClientPasswordLineEdit);

    auto* client = new RavixSrtStreamer();
    client->setStationName(QStringLiteral("Test RAVIX Link"));
    client->setAddress(trimmedText(ui->ravixLinkAddressLineEdit));
    client->setPort(portOf(ui->ravixLinkPortLineEdit));
    client->setCodec(kTestCodec);
    client->setBitRate(kTestBitRate);
    client->setChannelCount(kTestChannelCount);
    client->setSampleRate(kTestSampleRate);
    // The SRT passphrase is derived from it, so the password never crosses the wire in the
    // clear; the hello carries it again for the server's own check.
    client->setPassword(password);
    // A retrying client would leave a lost or refused connection without a result.
    client->setReconnectMode(Streamer::Never);

    connect(client, &RavixSrtStreamer::helloAcceptedSignal, this,
            [this, client]() { helloAcceptedHandler(client); });
    connect(client, &RavixSrtStreamer::helloRejectedSignal, this,
            [this, client](const QString& errorMessage) { helloRejectedHandler(client, errorMessage); });
    // The client is the context: the hello goes out whenever its connection comes up, before
    // the dialog's own handler of the same signal runs.
    connect(client, &Streamer::streamEstablishedSignal, client, [client, password]() {
        client->sendHello(QString::fromLatin1(kTestLinkHelloCodec), kTestBitRate, kTestSampleRate,
                              kTestChannelCount, password);
    });
    return client;
}

void ServerWindow::connectResultHandlers(Streamer* client, const SettingsManager::ServerSettings& test)
{
    connect(client, &Streamer::streamEstablishedSignal, this,
            [this, client, test]() { establishedHandler(client, test); });
    connect(client, &Streamer::serverResponseErrorSignal, this,
            [this, client](Streamer::FailedReason failedReason, const QString& failedHTTPCode,
                           const QString& serverResponse) {
                Q_UNUSED(failedHTTPCode)
                loginRefusedHandler(client, failedReason, serverResponse);
            });
    connect(client, &Streamer::connectionLostSignal, this,
            [this, client, test](Streamer::State state) { connectionLostHandler(client, test, state); });
    connect(client, &Streamer::connectionTimeoutSignal, this,
            [this, client, test]() { timeoutHandler(client, test); });
}

// The first handler to run takes the test's one result. A client can signal again while the
// box of the first result runs its own event loop; without this it showed a second box and
// released the client twice, the second time taking the next test's client with it.
bool ServerWindow::claimTestResult(Streamer* client)
{
    if (client == nullptr || client != m_testStreamer) {
        return false;
    }
    m_linkTestTimer.stop();
    disconnect(&m_linkTestTimer, nullptr, this, nullptr);
    disconnect(client, nullptr, this, nullptr);
    client->stopStream();
    return true;
}

void ServerWindow::finishTest(Streamer* client, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    // The box runs an event loop, in which the dialog may be destroyed (and the box with it).
    const QPointer<ServerWindow> self(this);
    const QPointer<QMessageBox> box = new QMessageBox(icon, title, text, QMessageBox::Ok, this);
    // Server replies and socket errors are outside text.
    box->setTextFormat(Qt::PlainText);
    box->exec();
    if (self.isNull()) {
        return;
    }
    delete box.data();
    ui->testConnectionButton->setEnabled(true);
    ui->testConnectionButton->setText(QStringLiteral(" ") + tr("Test Connection"));
    client->deleteLater();
    if (m_testStreamer == client) {
        m_testStreamer = nullptr;
    }
}

void ServerWindow::establishedHandler(Streamer* client, const SettingsManager::ServerSettings& test)
{
    // A Link test is decided by the answer to its hello.
    if (test.serverType == RavixSrtStreamer::kServerType || !claimTestResult(client)) {
        return;
    }
    finishTest(client, QMessageBox::Information, tr("Connection successful"),
               tr("Success!\n\nConnection to server established.\n\n"));
}

void ServerWindow::loginRefusedHandler(Streamer* client, int failedReason, const QString& serverResponse)
{
    if (!claimTestResult(client)) {
        return;
    }
    finishTest(client, QMessageBox::Critical, tr("Connection failed"),
               tr("Failed!\n\nConnection to server failed.\n\n") +
                   ServerReplyText::loginRefusal(failedReason, serverResponse));
}

void ServerWindow::connectionLostHandler(Streamer* client, const SettingsManager::ServerSettings& test, int state)
{
    const bool isLink = test.serverType == RavixSrtStreamer::kServerType;
    // A Link client reports its first failed connect as ConnectionFailed: nothing was reached,
    // whatever the state's name suggests. It ends Disconnected when the server took the
    // connection and hung up before answering the hello: that one was reached.
    const bool isNotReached = (state == Streamer::Disconnected && !isLink) || state == Streamer::ConnectionRefused ||
                              (isLink && state == Streamer::ConnectionFailed);
    const bool isClosedByServer = state == Streamer::ConnectionFailed || (isLink && state == Streamer::Disconnected);
    // Read before the claim stops the client.
    const QString details = client->getLastErrorMessage();
    if ((!isNotReached && !isClosedByServer) || !claimTestResult(client)) {
        return;
    }
    QString text;
    if (isNotReached) {
        text = tr("Failed!\n\nCould not establish a connection to server.\n\n") +
               tr("Please check the server address and port settings.\n\n");
    } else {
        text = tr("Failed!\n\nA connection could be established but the server closed the connection without "
                  "sending a response.\n\n");
        if (test.serverType == kTestIcecastType && !test.useEncryption) {
            text += tr("This can happen if you are trying to connect to a SSL/TLS server but encryption is "
                       "disabled.\n") +
                    tr("Please enable TLS/SSL encryption and try again.\n\n");
        } else if (test.serverType == kTestShoutcastType) {
            text += tr("This can happen if you are trying to connect to a Shoutcast 1 server which is already in "
                       "use.\n\n");
        }
    }
    text += tr("Error details:\n%1").arg(details);
    finishTest(client, QMessageBox::Information, tr("Connection failed"), text);
}

void ServerWindow::timeoutHandler(Streamer* client, const SettingsManager::ServerSettings& test)
{
    if (!claimTestResult(client)) {
        return;
    }
    QString text = tr("Failed!\n\nConnection to server timed out.\n\n");
    if (test.serverType == kTestIcecastType && test.useEncryption) {
        text += tr("This can happen if you have SSL/TLS encryption enabled but the server does not support it.\n\n") +
                tr("Please disable TLS/SSL encryption and try again.\n\n");
    }
    finishTest(client, QMessageBox::Information, tr("Connection failed"), text);
}

void ServerWindow::helloAcceptedHandler(Streamer* client)
{
    if (!claimTestResult(client)) {
        return;
    }
    finishTest(client, QMessageBox::Information, tr("Connection successful"),
               tr("Success!\n\nConnection to RAVIX Link server established and authenticated.\n\n"));
}

void ServerWindow::helloRejectedHandler(Streamer* client, const QString& errorMessage)
{
    if (!claimTestResult(client)) {
        return;
    }
    finishTest(client, QMessageBox::Critical, tr("Connection failed"),
               tr("Failed!\n\nServer rejected the connection:\n%1").arg(ServerReplyText::plainText(errorMessage)));
}

void ServerWindow::discardTestClient()
{
    m_linkTestTimer.stop();
    disconnect(&m_linkTestTimer, nullptr, this, nullptr);
    if (m_testStreamer == nullptr) {
        return;
    }
    Streamer* client = m_testStreamer;
    m_testStreamer = nullptr;
    disconnect(client, nullptr, this, nullptr);
    client->stopStream();
    delete client;
}
