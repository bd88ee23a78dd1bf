// The Notifications page: the mail server and the eight mail events on the "Email" tab, the
// HTTP method and the eight URL events on the "URL" tab, and a test of each. Every edit is
// written into the notification record at once and announced with settingsChanged.

#include "ui/dialogs/SettingsWindow.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include "core/Util.h"
#include "services/NotificationText.h"
#include "services/SendMail.h"
#include "ui_SettingsWindow.h"

namespace {

// The valid TCP port range without 0, which is also what unreadable text turns into.
constexpr int kMinMailPort = 1;
constexpr int kMaxMailPort = 65535;

// Server reason phrases and the mail sender's errors come from outside: shown as typed.
void notificationBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    // Runs modally, so the code after a call continues only when the operator has closed the box.
    box.exec();
}

// Sample values that both tests put in place of the placeholders. Only the event text differs: the
// mail test passes its translated button label, the URL test a fixed English text.
NotificationText::Values notificationTestValues(const QString& event)
{
    NotificationText::Values values;
    values.song = QStringLiteral("Test Artist - Test Title");
    values.hasStation = true;
    values.station = QStringLiteral("Test Station");
    values.server = QStringLiteral("Test Server");
    values.hasEvent = true;
    values.event = event;
    return values;
}

} // namespace

// Shows the record in the form without announcing a change. The check boxes are the delicate part:
// a plain setCheckState would run changeMailEvent, and with an incomplete mail record that would
// open a warning for an enabled event merely because the page is being filled.
void SettingsWindow::fillNotificationsPage()
{
    const SettingsManager::NotificationSettings& n = m_settingsManager->notificationSettings;
    Util::setTextQuietly(ui->smtpServerLineEdit, n.mailServer);
    Util::setTextQuietly(ui->smtpPortLineEdit, QString::number(n.mailPort));
    Util::setCheckStateQuietly(ui->smtpUseTLSCheckBox, n.useTLS);
    Util::setTextQuietly(ui->smtpUserLineEdit, n.mailUser);
    Util::setTextQuietly(ui->smtpPasswordLineEdit, n.mailPassword);
    Util::setTextQuietly(ui->smtpSenderLineEdit, n.mailSender);
    Util::setTextQuietly(ui->smtpRecipientLineEdit, n.mailRecipient);
    Util::setCheckStateQuietly(ui->emailServerConnectedCheckBox, n.sendMailWhenConnected);
    Util::setCheckStateQuietly(ui->emailServerDisconnectedCheckBox, n.sendMailWhenDisconnected);
    Util::setCheckStateQuietly(ui->emailRecordingStartedCheckBox, n.sendMailWhenRecordingStarted);
    Util::setCheckStateQuietly(ui->emailRecordingStoppedCheckBox, n.sendMailWhenRecordingStopped);
    Util::setCheckStateQuietly(ui->emailRecordingFileSplitCheckBox, n.sendMailWhenRecordingFileSplit);
    Util::setCheckStateQuietly(ui->emailSongUpdatedCheckBox, n.sendMailWhenSongUpdated);
    Util::setCheckStateQuietly(ui->emailSilenceDetectedCheckBox, n.sendMailWhenSilenceDetected);
    Util::setCheckStateQuietly(ui->emailSignalDetectedCheckBox, n.sendMailWhenSignalDetected);
    Util::setTextQuietly(ui->subjectLineEdit, n.mailSubject);
    // A plain setPlainText would emit textChanged, whose slot writes the body back and reports a
    // change.
    Util::setPlainTextQuietly(ui->messagePlainTextEdit, n.mailBody);

    // A method in another letter case matches no button: the form keeps its choice.
    const QList<QAbstractButton*> methodButtons = ui->httpMethodButtonGroup->buttons();
    // The stored method is compared with the button captions, so the captions are data here and
    // not just labels.
    for (QAbstractButton* button : methodButtons) {
        if (button->text() == n.httpMethod) {
            Util::setCheckedQuietly(qobject_cast<QRadioButton*>(button), true);
        }
    }
    // The tick and the URL of an event are stored apart: switching an event off keeps its address
    // for later.
    Util::setCheckedQuietly(ui->urlStationConnectedGroupBox, n.openURLWhenConnected);
    Util::setCheckedQuietly(ui->urlStationDisconnectedGroupBox, n.openURLWhenDisconnected);
    Util::setCheckedQuietly(ui->urlRecordingStartedGroupBox, n.openURLWhenRecordingStarted);
    Util::setCheckedQuietly(ui->urlRecordingStoppedGroupBox, n.openURLWhenRecordingStopped);
    Util::setCheckedQuietly(ui->urlRecordingFileSplitGroupBox, n.openURLWhenRecordingFileSplit);
    Util::setCheckedQuietly(ui->urlSongUpdatedGroupBox, n.openURLWhenSongUpdated);
    Util::setCheckedQuietly(ui->urlSilenceDetectedGroupBox, n.openURLWhenSilenceDetected);
    Util::setCheckedQuietly(ui->urlSignalDetectedGroupBox, n.openURLWhenSignalDetected);
    Util::setTextQuietly(ui->urlStationConnectedLineEdit, n.connectedURL);
    Util::setTextQuietly(ui->urlStationDisconnectedLineEdit, n.disconnectedURL);
    Util::setTextQuietly(ui->urlRecordingStartedLineEdit, n.recordingStartedURL);
    Util::setTextQuietly(ui->urlRecordingStoppedLineEdit, n.recordingStoppedURL);
    Util::setTextQuietly(ui->urlRecordingFileSplitLineEdit, n.recordingFileSplitURL);
    Util::setTextQuietly(ui->urlSongUpdatedLineEdit, n.songUpdatedURL);
    Util::setTextQuietly(ui->urlSilenceDetectedLineEdit, n.silenceDetectedURL);
    Util::setTextQuietly(ui->urlSignalDetectedLineEdit, n.signalDetectedURL);
}

// ---- Email tab.

void SettingsWindow::on_smtpServerLineEdit_editingFinished()
{
    // editingFinished comes with Enter or when the field loses the focus, so half-typed text does
    // not reach the record.
    m_settingsManager->notificationSettings.mailServer = ui->smtpServerLineEdit->text();
    emit settingsChanged();
}

void SettingsWindow::on_smtpPortLineEdit_editingFinished()
{
    SettingsManager::NotificationSettings& n = m_settingsManager->notificationSettings;
    // Text that is no 32-bit integer reads as 0 and is refused with the others.
    const int port = ui->smtpPortLineEdit->text().toInt();
    // Both ends are allowed: 1 and 65535 pass, 0 and 65536 do not. A refused entry is replaced by
    // the stored port and the record stays as it was.
    if (port < kMinMailPort || port > kMaxMailPort) {
        notificationBox(this, QMessageBox::Warning, tr("Invalid Port"), tr("Port must be between 1 and 65535."));
        Util::setTextQuietly(ui->smtpPortLineEdit, QString::number(n.mailPort));
        return;
    }
    n.mailPort = port;
    emit settingsChanged();
}

void SettingsWindow::on_smtpUserLineEdit_editingFinished()
{
    m_settingsManager->notificationSettings.mailUser = ui->smtpUserLineEdit->text();
    emit settingsChanged();
}

void SettingsWindow::on_smtpPasswordLineEdit_editingFinished()
{
    m_settingsManager->notificationSettings.mailPassword = ui->smtpPasswordLineEdit->text();
    emit settingsChanged();
}

// Shared by sender and recipient; field refers to the record entry itself. An empty text is
// accepted so that an address can be removed again, and validateMailSettings is what asks for it
// when a mail event is switched on. An invalid address leaves the record alone, and the line edit
// returns to the stored value.
void SettingsWindow::takeMailAddress(QLineEdit* lineEdit, QString& field)
{
    const QString text = lineEdit->text();
    if (!text.isEmpty() && !Util::isValidEmail(text)) {
        notificationBox(this, QMessageBox::Warning, tr("Invalid email address"), tr("Please enter a valid email address."));
        Util::setTextQuietly(lineEdit, field);
        return;
    }
    field = text;
    emit settingsChanged();
}

void SettingsWindow::on_smtpSenderLineEdit_editingFinished()
{
    takeMailAddress(ui->smtpSenderLineEdit, m_settingsManager->notificationSettings.mailSender);
}

void SettingsWindow::on_smtpRecipientLineEdit_editingFinished()
{
    takeMailAddress(ui->smtpRecipientLineEdit, m_settingsManager->notificationSettings.mailRecipient);
}

void SettingsWindow::on_subjectLineEdit_editingFinished()
{
    m_settingsManager->notificationSettings.mailSubject = ui->subjectLineEdit->text();
    emit settingsChanged();
}

void SettingsWindow::on_smtpUseTLSCheckBox_stateChanged(int state)
{
    m_settingsManager->notificationSettings.useTLS = isCheckedState(state);
    emit settingsChanged();
}

// QPlainTextEdit has no editingFinished, so the body is taken with each change of the text and
// settingsChanged follows just as often.
void SettingsWindow::on_messagePlainTextEdit_textChanged()
{
    m_settingsManager->notificationSettings.mailBody = ui->messagePlainTextEdit->toPlainText();
    emit settingsChanged();
}

// Stops at the first missing value, so the operator gets one box per attempt, in the order server,
// sender, recipient. User, password and port are not looked at.
bool SettingsWindow::validateMailSettings()
{
    // The stored record counts: a server still being typed has not been taken yet.
    const SettingsManager::NotificationSettings& n = m_settingsManager->notificationSettings;
    if (n.mailServer.isEmpty()) {
        notificationBox(this, QMessageBox::Warning, tr("Missing Mail Server"), tr("Please enter a Mail server address."));
        return false;
    }
    if (n.mailSender.isEmpty()) {
        notificationBox(this, QMessageBox::Warning, tr("Missing From Address"),
                 tr("Please enter a sender (From) email address."));
        return false;
    }
    if (n.mailRecipient.isEmpty()) {
        notificationBox(this, QMessageBox::Warning, tr("Missing To Address"),
                 tr("Please enter a recipient (To) email address."));
        return false;
    }
    return true;
}

// Common path of the eight mail check boxes; flag refers to the record entry of the event.
// Switching off needs no complete mail settings, switching on does. With no recipient stored, for
// example, a tick leads to the warning, the box is unticked again, the flag keeps its value and
// settingsChanged is not emitted.
void SettingsWindow::changeMailEvent(QCheckBox* checkBox, bool& flag, int state)
{
    const bool checked = isCheckedState(state);
    if (checked && !validateMailSettings()) {
        // Quietly, because a plain setter would call the slot once more with the unchecked state
        // and announce a change that did not take place.
        Util::setCheckStateQuietly(checkBox, Qt::Unchecked);
        return;
    }
    flag = checked;
    emit settingsChanged();
}

// This slot and the seven after it only name their check box and flag. The pairs must agree with
// those in fillNotificationsPage; otherwise a tick would be stored for one event and shown for
// another the next time the page is filled.
void SettingsWindow::on_emailServerConnectedCheckBox_stateChanged(int state)
{
    changeMailEvent(ui->emailServerConnectedCheckBox, m_settingsManager->notificationSettings.sendMailWhenConnected,
                    state);
}

void SettingsWindow::on_emailServerDisconnectedCheckBox_stateChanged(int state)
{
    changeMailEvent(ui->emailServerDisconnectedCheckBox,
                    m_settingsManager->notificationSettings.sendMailWhenDisconnected, state);
}

void SettingsWindow::on_emailRecordingStartedCheckBox_stateChanged(int state)
{
    changeMailEvent(ui->emailRecordingStartedCheckBox,
                    m_settingsManager->notificationSettings.sendMailWhenRecordingStarted, state);
}

void SettingsWindow::on_emailRecordingStoppedCheckBox_stateChanged(int state)
{
    changeMailEvent(ui->emailRecordingStoppedCheckBox,
                    m_settingsManager->notificationSettings.sendMailWhenRecordingStopped, state);
}

void SettingsWindow::on_emailRecordingFileSplitCheckBox_stateChanged(int state)
{
    changeMailEvent(ui->emailRecordingFileSplitCheckBox,
                    m_settingsManager->notificationSettings.sendMailWhenRecordingFileSplit, state);
}

void SettingsWindow::on_emailSongUpdatedCheckBox_stateChanged(int state)
{
    changeMailEvent(ui->emailSongUpdatedCheckBox, m_settingsManager->notificationSettings.sendMailWhenSongUpdated,
                    state);
}

void SettingsWindow::on_emailSilenceDetectedCheckBox_stateChanged(int state)
{
    changeMailEvent(ui->emailSilenceDetectedCheckBox,
                    m_settingsManager->notificationSettings.sendMailWhenSilenceDetected, state);
}

void SettingsWindow::on_emailSignalDetectedCheckBox_stateChanged(int state)
{
    changeMailEvent(ui->emailSignalDetectedCheckBox,
                    m_settingsManager->notificationSettings.sendMailWhenSignalDetected, state);
}

void SettingsWindow::on_sendTestMailButton_clicked()
{
    // The form, not the record: what the operator sees is what is tried. Nothing is checked
    // here; a missing value fails the mail and the box says why.
    QString body = ui->messagePlainTextEdit->toPlainText();
    // Subject and body are local copies, so expanding them leaves the placeholders in the form and
    // in the record.
    QString subject = ui->subjectLineEdit->text();
    const NotificationText::Values values = notificationTestValues(tr("Send Test Mail"));
    NotificationText::expandPlaceholders(body, values, NotificationText::Use::MailText);
    NotificationText::expandPlaceholders(subject, values, NotificationText::Use::MailText);

    // On the heap because sending outlives this method. The object has no parent; it is released
    // by the result handler or, if the dialog is destroyed first, by the connection further down.
    auto* mail = new SendMail;
    mail->setServer(ui->smtpServerLineEdit->text(), ui->smtpPortLineEdit->text().toInt());
    mail->setCredentials(ui->smtpUserLineEdit->text(), ui->smtpPasswordLineEdit->text());
    mail->setFrom(ui->smtpSenderLineEdit->text());
    mail->setTo({ui->smtpRecipientLineEdit->text()});
    mail->setSubject(subject);
    mail->setBody(body);
    // The sender masks the login in its transfer trace.
    mail->setVerbose(true);
    // Taken from the check box like the other mail values, while the certificate settings below
    // come from the record because this page has no widgets for them.
    mail->setUseTLS(ui->smtpUseTLSCheckBox->checkState() == Qt::Checked);
    mail->setDomain(NotificationText::mailDomain());
    // Tolerates exactly the certificate faults the operator allowed, as the event mails do.
    mail->setSecuritySettings(m_settingsManager->securitySettings);

    // The dialog is the context object, so the handler does not run once the dialog is gone, and
    // the captured widgets are not touched then.
    connect(mail, &SendMail::mailSent, this, [this, mail](bool success, const QString& errorMessage) {
        if (success) {
            notificationBox(this, QMessageBox::Information, tr("Email sent"), tr("Success!\n\nEmail sent successfully."));
        } else {
            notificationBox(this, QMessageBox::Warning, tr("Email sending failed"),
                     tr("Failed!\n\nEmail sending failed:\n\n%1").arg(errorMessage));
        }
        // deleteLater instead of delete, as this code runs while the mail object is still emitting
        // its signal. The button comes back only after the result box is closed.
        mail->deleteLater();
        ui->sendTestMailButton->setEnabled(true);
        ui->sendTestMailButton->setText(QStringLiteral(" ") + tr("Send Test Mail"));
    });
    // A dialog that goes first takes its mail along; the result would find no receiver.
    connect(this, &QObject::destroyed, mail, &QObject::deleteLater);
    mail->sendAsync();
    // Blocks a second test mail until the result of this one is in.
    ui->sendTestMailButton->setEnabled(false);
    ui->sendTestMailButton->setText(QStringLiteral(" ") + tr("Sending..."));
}

// ---- URL tab.

void SettingsWindow::on_httpMethodButtonGroup_buttonClicked(QAbstractButton* button)
{
    // The caption itself becomes the HTTP method. It must stay untranslated and exact, since
    // testURL compares it with POST, PUT and PATCH, and the fill looks for the same text.
    m_settingsManager->notificationSettings.httpMethod = button->text();
    emit settingsChanged();
}

void SettingsWindow::changeURLEvent(bool& flag, bool checked)
{
    // An enabled event without URL is refused when the dialog closes, not here.
    flag = checked;
    emit settingsChanged();
}

// Takes an edited URL into the record if validateURL accepts it; otherwise the stored one returns
// to the line edit. The check works on a local copy that is then written to both the form and the
// record, so the two hold the same text even if the check altered it.
void SettingsWindow::takeNotificationURL(QLineEdit* lineEdit, QString& field)
{
    QString url = lineEdit->text();
    if (!validateURL(url)) {
        Util::setTextQuietly(lineEdit, field);
        return;
    }
    Util::setTextQuietly(lineEdit, url);
    field = url;
    emit settingsChanged();
}

// Tests the text as it stands in the line edit, whether or not it has been stored. The named copy
// is needed because testURL takes a non-const reference. The return value is not used, as testURL
// reports its refusals itself.
void SettingsWindow::testURLOf(QLineEdit* lineEdit, QPushButton* button)
{
    QString url = lineEdit->text();
    testURL(url, button);
}

// Sends one test request with the selected method. True means that the request was handed over,
// not that it succeeded; the outcome arrives later in finishURLTest. False means that nothing was
// sent and the operator has been told why.
bool SettingsWindow::testURL(QString& url, QPushButton* button)
{
    // One test at a time, across the eight events: the result handlers do not look at which
    // request a signal belongs to, so a second request could have its answer credited to the wrong
    // button.
    if (m_testURLInProgress) {
        notificationBox(this, QMessageBox::Warning, tr("Test URL"),
                 tr("A test URL request is already in progress.\n"
                    "Please wait for it to complete before sending another request."));
        raise();
        activateWindow();
        return false;
    }
    // A copy, so the caller's text keeps its placeholders.
    QString expanded = url;
    NotificationText::expandPlaceholders(expanded, notificationTestValues(QStringLiteral("Test Event")),
                                         NotificationText::Use::Url);
    // The rule of the real requests: a URL they would refuse is not sent by the test either.
    QString refusal;
    const QString requested = NotificationText::requestUrl(expanded, &refusal);
    // A null string marks a refused URL, and the reason is then in refusal. Returning here, before
    // the connections are made, leaves nothing to undo.
    if (requested.isNull()) {
        notificationBox(this, QMessageBox::Warning, tr("Test URL"), tr("Test URL request failed.\n\n") + refusal);
        return false;
    }

    // Both outcomes lead to finishURLTest; the lambdas carry the button along so that the one that
    // was clicked is restored.
    connect(&m_webManager, &WebManager::dataAvailable, this,
            [this, button](const QString&, const QByteArray&) { finishURLTest(button, true, QString()); });
    connect(&m_webManager, &WebManager::errorOccurred, this,
            [this, button](const QString& errorMessage) { finishURLTest(button, false, errorMessage); });

    QAbstractButton* methodButton = ui->httpMethodButtonGroup->checkedButton();
    // GET is the fallback twice: when no button is checked, and below for a caption that is none
    // of the three compared. The other methods are sent with an empty body.
    const QString method = methodButton ? methodButton->text() : QStringLiteral("GET");
    if (method == QLatin1String("POST")) {
        m_webManager.post(requested, QByteArray());
    } else if (method == QLatin1String("PUT")) {
        m_webManager.put(requested, QByteArray());
    } else if (method == QLatin1String("PATCH")) {
        m_webManager.patch(requested, QByteArray());
    } else {
        m_webManager.get(requested);
    }
    m_testURLInProgress = true;
    // Only the clicked button is disabled. The other seven stay enabled and are held off by the
    // flag, with the message at the top of this method.
    button->setEnabled(false);
    button->setText(QStringLiteral(" ") + tr("Testing..."));
    return true;
}

// Ends a test on either signal: cuts the connections, shows the result, then releases the button
// and the flag. The order matters, as the box runs an event loop of its own: a further signal
// arriving while it is open would otherwise enter this method again.
void SettingsWindow::finishURLTest(QPushButton* button, bool success, const QString& errorMessage)
{
    // One result per request: later signals of this request find no connection.
    disconnect(&m_webManager, &WebManager::dataAvailable, this, nullptr);
    disconnect(&m_webManager, &WebManager::errorOccurred, this, nullptr);
    if (success) {
        notificationBox(this, QMessageBox::Information, tr("Test URL"), tr("Test URL request sent successfully.\n"));
    } else {
        notificationBox(this, QMessageBox::Warning, tr("Test URL"), tr("Test URL request failed.\n\n%1").arg(errorMessage));
    }
    // Reached when the operator has closed the box, so the next test can start only after the last
    // result was seen.
    button->setEnabled(true);
    button->setText(QStringLiteral(" ") + tr("Test URL"));
    m_testURLInProgress = false;
}

// The eight URL events differ only in their widgets and fields.
#define RAVIX_URL_EVENT_SLOTS(Name, flag, urlField)                                                                    \
    void SettingsWindow::on_url##Name##GroupBox_clicked(bool checked)                                                   \
    {                                                                                                                   \
        changeURLEvent(m_settingsManager->notificationSettings.flag, checked);                                         \
    }                                                                                                                   \
    void SettingsWindow::on_url##Name##LineEdit_editingFinished()                                                       \
    {                                                                                                                   \
        takeNotificationURL(ui->url##Name##LineEdit, m_settingsManager->notificationSettings.urlField);                 \
    }                                                                                                                   \
    void SettingsWindow::on_url##Name##TestButton_clicked()                                                             \
    {                                                                                                                   \
        testURLOf(ui->url##Name##LineEdit, ui->url##Name##TestButton);                                                 \
    }

// This line yields three slots: on_urlStationConnectedGroupBox_clicked sets openURLWhenConnected,
// on_urlStationConnectedLineEdit_editingFinished stores connectedURL, and
// on_urlStationConnectedTestButton_clicked tests the text. Name has to match the object names in
// the form, because Qt connects such slots by name, and the class must declare the three slots.
// Flag and URL must be the pair that fillNotificationsPage shows for the same event.
RAVIX_URL_EVENT_SLOTS(StationConnected, openURLWhenConnected, connectedURL)
RAVIX_URL_EVENT_SLOTS(StationDisconnected, openURLWhenDisconnected, disconnectedURL)
RAVIX_URL_EVENT_SLOTS(RecordingStarted, openURLWhenRecordingStarted, recordingStartedURL)
RAVIX_URL_EVENT_SLOTS(RecordingStopped, openURLWhenRecordingStopped, recordingStoppedURL)
RAVIX_URL_EVENT_SLOTS(RecordingFileSplit, openURLWhenRecordingFileSplit, recordingFileSplitURL)
RAVIX_URL_EVENT_SLOTS(SongUpdated, openURLWhenSongUpdated, songUpdatedURL)
RAVIX_URL_EVENT_SLOTS(SilenceDetected, openURLWhenSilenceDetected, silenceDetectedURL)
RAVIX_URL_EVENT_SLOTS(SignalDetected, openURLWhenSignalDetected, signalDetectedURL)

#undef RAVIX_URL_EVENT_SLOTS
