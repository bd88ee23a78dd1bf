// The form of the server shown: type pages, the transfer between form and record, the
// password buttons, the Icecast check boxes and the checks run before the form is taken over.

#include "ui/dialogs/ServerWindow.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

#include "core/Util.h"
#include "ui_ServerWindow.h"

namespace {

// Moves one server's settings between a record of m_tempServerList and the input fields, with
// m_currentRow naming the record in both directions. setServerWidgets fills the page that fits the
// record's type, and readServerWidgets writes the page of the checked radio button back into the
// same record. validateTabs judges the fields as typed, not the record, and may rewrite an address
// field, so it has to run before the form is read for its result to count. One number ties the
// parts together: a type's button ID is also its page index, and its serverType is that ID plus
// one.
constexpr int kServerIcecastId = 0;
constexpr int kServerShoutcastId = 1;
constexpr int kServerWebRTCId = 2;
constexpr int kServerLinkId = 3;
// Both port helpers use these bounds. As 0 lies below the minimum, it is free to mean "no port" in
// a record and in the checks.
constexpr int kServerMinPort = 1;
constexpr int kServerMaxPort = 65535;
const char kServerDefaultLinkPort[] = "9000";

// A port as typed: decimal, blanks at the ends ignored; 0 for anything that is no port, so a
// text like "70000" or "-1" is never wrapped into another port.
quint32 serverPortFromText(const QString& text)
{
    // toInt clears the flag for empty text, for stray characters and for a number too large for an
    // int. With base 10 fixed, " 8000 " gives 8000 while "0x50" gives 0. The range is tested on
    // the signed value, before the cast to quint32.
    bool isNumber = false;
    const int port = text.trimmed().toInt(&isNumber, 10);
    return isNumber && port >= kServerMinPort && port <= kServerMaxPort ? quint32(port) : 0;
}

// Empty for a stored port that is no port (a hand-edited file), so the check refuses it.
QString serverPortText(quint32 port)
{
    // The counterpart of serverPortFromText: 8000 becomes "8000" and reads back as 8000, while 0
    // or 70000 becomes an empty text that reads back as 0. The bounds are cast so that both sides
    // of the comparison are unsigned.
    return port >= quint32(kServerMinPort) && port <= quint32(kServerMaxPort) ? QString::number(port) : QString();
}

QString trimmedFieldText(const QLineEdit* field)
{
    return field->text().trimmed();
}

} // namespace

// Only the visible page changes here. The record keeps its old type and values until
// readServerWidgets runs, so pressing another type and then leaving the form unread changes
// nothing in the list.
void ServerWindow::on_serverRadioButtonGroup_idPressed(int buttonID)
{
    Util::setCurrentIndexQuietly(ui->serverTypeStackedWidget, buttonID);
}

void ServerWindow::on_shoutcastShowHidePasswordButton_clicked()
{
    toggleEchoMode(ui->shoutcastPasswordLineEdit, ui->shoutcastShowHidePasswordButton);
}

void ServerWindow::on_icecastShowHidePasswordButton_clicked()
{
    toggleEchoMode(ui->icecastPasswordLineEdit, ui->icecastShowHidePasswordButton);
}

void ServerWindow::on_ravixLinkClientShowHidePasswordButton_clicked()
{
    toggleEchoMode(ui->ravixLinkClientPasswordLineEdit, ui->ravixLinkClientShowHidePasswordButton);
}

void ServerWindow::on_icecastEncryptionCheckBox_stateChanged(int state)
{
    // Unticking the box needs no note, so only the change to Checked goes on to the message.
    if (state != Qt::Checked) {
        return;
    }
    showInformation(tr("Please note that encryption is not fully supported in Icecast 2.4.x.\n\nAfter a disconnect, "
                       "the server may not close the connection properly, which can cause the next connection attempt "
                       "to fail until the server is restarted or several minutes have passed.\n\nIf you are using "
                       "Icecast 2.4.x, please consider upgrading to Icecast 2.5.x or Icecast-kh."));
}

// Legacy protocol and ICY metadata exclude each other, and this handler and the one for the
// metadata box each guard one direction. The box ticked last gives way: with metadata on, ticking
// legacy unticks legacy again and leaves metadata as it was.
void ServerWindow::on_icecastLegacyCheckBox_stateChanged(int state)
{
    if (state != Qt::Checked || !ui->icecastICYMetadataCheckBox->isChecked()) {
        return;
    }
    // Taken back before the message opens, so the form already shows a permitted combination while
    // the operator reads why.
    Util::setCheckStateQuietly(ui->icecastLegacyCheckBox, Qt::Unchecked);
    showInformation(tr("The legacy icecast protocol cannot be used while ICY metadata for song updates is "
                       "enabled.\n\nPlease disable ICY metadata to use the legacy protocol."));
}

void ServerWindow::on_icecastICYMetadataCheckBox_stateChanged(int state)
{
    // The mirror of the legacy handler: here the metadata box is the one taken back. A change to
    // either rule has to be made in both places.
    if (state != Qt::Checked || !ui->icecastLegacyCheckBox->isChecked()) {
        return;
    }
    Util::setCheckStateQuietly(ui->icecastICYMetadataCheckBox, Qt::Unchecked);
    showInformation(tr("ICY metadata for song updates is not available when using the legacy icecast "
                       "protocol.\n\nPlease disable the legacy protocol to use this feature."));
}

// Copies the form into the current record without checking it: a port that is no port is stored as
// 0 and empty fields are stored empty. Only the members belonging to the checked type are
// assigned. After a switch from Icecast to Shoutcast, for example, the record still holds its old
// mountpoint. The server's name is not touched here.
void ServerWindow::readServerWidgets()
{
    if (!isValidRow(m_currentRow)) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": ") +
                         tr("Server row %1 does not exist").arg(m_currentRow),
                     1, LogLevel::Critical);
        return;
    }
    // checkedId gives -1 when no button is checked. The range test catches that before the record
    // is touched, so a refused read leaves it exactly as it was.
    const int buttonID = ui->serverRadioButtonGroup->checkedId();
    if (buttonID < kServerIcecastId || buttonID > kServerLinkId) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": ") + tr("Illegal server buttonID %1").arg(buttonID),
                     0, LogLevel::Critical);
        return;
    }
    // A reference into the working list, so each assignment below changes the record in place. It
    // must not be kept past a change to the list, which can move or remove the element.
    SettingsManager::ServerSettings& server = m_tempServerList[m_currentRow];
    // Types count from 1 and button IDs from 0, so Icecast with ID 0 is stored as type 1 and Link
    // with ID 3 as type 4. setServerWidgets subtracts the same one.
    server.serverType = buttonID + 1;
    switch (buttonID) {
    case kServerIcecastId:
        server.address = trimmedFieldText(ui->icecastAddressLineEdit);
        server.port = serverPortFromText(ui->icecastPortLineEdit->text());
        server.user = trimmedFieldText(ui->icecastUsernameLineEdit);
        server.mountpoint = trimmedFieldText(ui->icecastMountpointLineEdit);
        // A password is the server's secret as typed: blanks at its ends are part of it.
        server.password = ui->icecastPasswordLineEdit->text();
        server.icyName = trimmedFieldText(ui->icecastIcyNameLineEdit);
        server.icyDescription = trimmedFieldText(ui->icecastIcyDescriptionLineEdit);
        server.icyGenre = trimmedFieldText(ui->icecastIcyGenreLineEdit);
        server.icyURL = trimmedFieldText(ui->icecastIcyURLLineEdit);
        server.icecastProtocol = ui->icecastLegacyCheckBox->isChecked() ? 1 : 0;
        server.useEncryption = ui->icecastEncryptionCheckBox->isChecked();
        server.icyIsPublic = ui->icecastPublicCheckBox->isChecked();
        server.useICYMetadata = ui->icecastICYMetadataCheckBox->isChecked();
        server.customListenersURL = trimmedFieldText(ui->icecastCustomListenersURLLineEdit);
        server.customListenersMountpoint = trimmedFieldText(ui->icecastCustomListenersMountpointLineEdit);
        break;
    case kServerShoutcastId:
        server.address = trimmedFieldText(ui->shoutcastAddressLineEdit);
        server.port = serverPortFromText(ui->shoutcastPortLineEdit->text());
        server.user = trimmedFieldText(ui->shoutcastUsernameLineEdit);
        server.password = ui->shoutcastPasswordLineEdit->text();
        // The stream ID stays text in the record, so an empty field remains empty instead of
        // turning into a number.
        server.streamID = trimmedFieldText(ui->shoutcastStreamIDLineEdit);
        server.icyName = trimmedFieldText(ui->shoutcastIcyNameLineEdit);
        server.icyDescription = trimmedFieldText(ui->shoutcastIcyDescriptionLineEdit);
        server.icyGenre = trimmedFieldText(ui->shoutcastIcyGenreLineEdit);
        server.icyURL = trimmedFieldText(ui->shoutcastIcyURLLineEdit);
        server.icyIRC = trimmedFieldText(ui->shoutcastIcyIRCLineEdit);
        server.icyICQ = trimmedFieldText(ui->shoutcastIcyICQLineEdit);
        server.icyAIM = trimmedFieldText(ui->shoutcastIcyAIMLineEdit);
        server.icyIsPublic = ui->shoutcastPublicCheckBox->isChecked();
        server.customListenersURL = trimmedFieldText(ui->shoutcastCustomListenersURLLineEdit);
        break;
    case kServerWebRTCId:
        // The types share one address member, and for WebRTC it holds the ICE server. Reading this
        // page therefore replaces an address that was stored under another type, while port and
        // password keep their old values.
        server.address = trimmedFieldText(ui->webRTCICEServerLineEdit);
        server.whip = trimmedFieldText(ui->webRTCWhipLineEdit);
        server.bearerToken = trimmedFieldText(ui->webRTCBearerLineEdit);
        break;
    case kServerLinkId:
        server.address = trimmedFieldText(ui->ravixLinkAddressLineEdit);
        server.port = serverPortFromText(ui->ravixLinkPortLineEdit->text());
        // The Link server trims its own password, so both ends compare the same text.
        server.password = trimmedFieldText(ui->ravixLinkClientPasswordLineEdit);
        break;
    }
}

// Shows the current record, filling only the page of its type. Fields on the other pages keep
// whatever they held; emptying those is the work of clearServerWidgets. Nothing is written to the
// record.
void ServerWindow::setServerWidgets()
{
    if (!isValidRow(m_currentRow)) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": ") +
                         tr("Server row %1 does not exist").arg(m_currentRow),
                     1, LogLevel::Critical);
        return;
    }
    const SettingsManager::ServerSettings& server = m_tempServerList.at(m_currentRow);
    ui->serverSettingsGroupBox->setTitle(server.name);
    // A password shown in the clear is shown for the server it was asked for only.
    hidePasswords();
    // By now the title has changed and the passwords are masked, but the radio button, the page
    // and the fields still belong to the server shown before. The test also protects the button
    // lookup below, which returns null for an ID the group does not know.
    if (server.serverType < 1 || server.serverType > 4) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": ") + tr("Illegal server type"), 0,
                     LogLevel::Critical);
        return;
    }
    const int buttonID = server.serverType - 1;
    // Checked directly rather than clicked: the hidden WebRTC button and a disabled group
    // would ignore a click and leave the previous type's page up.
    ui->serverRadioButtonGroup->button(buttonID)->setChecked(true);
    Util::setCurrentIndexQuietly(ui->serverTypeStackedWidget, buttonID);
    switch (buttonID) {
    case kServerIcecastId:
        Util::setTextQuietly(ui->icecastAddressLineEdit, server.address);
        Util::setTextQuietly(ui->icecastPortLineEdit, serverPortText(server.port));
        Util::setTextQuietly(ui->icecastUsernameLineEdit, server.user);
        Util::setTextQuietly(ui->icecastMountpointLineEdit, server.mountpoint);
        Util::setTextQuietly(ui->icecastPasswordLineEdit, server.password);
        Util::setTextQuietly(ui->icecastIcyNameLineEdit, server.icyName);
        Util::setTextQuietly(ui->icecastIcyDescriptionLineEdit, server.icyDescription);
        Util::setTextQuietly(ui->icecastIcyGenreLineEdit, server.icyGenre);
        Util::setTextQuietly(ui->icecastIcyURLLineEdit, server.icyURL);
        // Only the value 1 ticks the legacy box. Any other stored number shows as unticked, and
        // the next readServerWidgets stores it as 0.
        Util::setCheckStateQuietly(ui->icecastLegacyCheckBox, server.icecastProtocol == 1);
        Util::setCheckStateQuietly(ui->icecastEncryptionCheckBox, server.useEncryption);
        Util::setCheckStateQuietly(ui->icecastPublicCheckBox, server.icyIsPublic);
        Util::setCheckStateQuietly(ui->icecastICYMetadataCheckBox, server.useICYMetadata);
        Util::setTextQuietly(ui->icecastCustomListenersURLLineEdit, server.customListenersURL);
        Util::setTextQuietly(ui->icecastCustomListenersMountpointLineEdit, server.customListenersMountpoint);
        break;
    case kServerShoutcastId:
        Util::setTextQuietly(ui->shoutcastAddressLineEdit, server.address);
        Util::setTextQuietly(ui->shoutcastPortLineEdit, serverPortText(server.port));
        Util::setTextQuietly(ui->shoutcastUsernameLineEdit, server.user);
        Util::setTextQuietly(ui->shoutcastPasswordLineEdit, server.password);
        Util::setTextQuietly(ui->shoutcastStreamIDLineEdit, server.streamID);
        Util::setTextQuietly(ui->shoutcastIcyNameLineEdit, server.icyName);
        Util::setTextQuietly(ui->shoutcastIcyDescriptionLineEdit, server.icyDescription);
        Util::setTextQuietly(ui->shoutcastIcyGenreLineEdit, server.icyGenre);
        Util::setTextQuietly(ui->shoutcastIcyURLLineEdit, server.icyURL);
        Util::setTextQuietly(ui->shoutcastIcyIRCLineEdit, server.icyIRC);
        Util::setTextQuietly(ui->shoutcastIcyICQLineEdit, server.icyICQ);
        Util::setTextQuietly(ui->shoutcastIcyAIMLineEdit, server.icyAIM);
        Util::setCheckStateQuietly(ui->shoutcastPublicCheckBox, server.icyIsPublic);
        Util::setTextQuietly(ui->shoutcastCustomListenersURLLineEdit, server.customListenersURL);
        break;
    case kServerWebRTCId:
        Util::setTextQuietly(ui->webRTCICEServerLineEdit, server.address);
        Util::setTextQuietly(ui->webRTCWhipLineEdit, server.whip);
        Util::setTextQuietly(ui->webRTCBearerLineEdit, server.bearerToken);
        break;
    case kServerLinkId:
        Util::setTextQuietly(ui->ravixLinkAddressLineEdit, server.address);
        Util::setTextQuietly(ui->ravixLinkPortLineEdit, serverPortText(server.port));
        Util::setTextQuietly(ui->ravixLinkClientPasswordLineEdit, server.password);
        break;
    }
}

// Every field of every page: a field left filled would be stored into the next record whose
// type is switched to that page.
void ServerWindow::clearServerWidgets()
{
    // findChildren searches the whole tree below the stacked widget, hidden pages and nested
    // containers included. A field later added to a page is cleared without being listed here.
    const QList<QLineEdit*> fields = ui->serverTypeStackedWidget->findChildren<QLineEdit*>();
    for (QLineEdit* field : fields) {
        Util::clearQuietly(field);
    }
    const QList<QCheckBox*> checkBoxes = ui->serverTypeStackedWidget->findChildren<QCheckBox*>();
    for (QCheckBox* checkBox : checkBoxes) {
        Util::setCheckStateQuietly(checkBox, Qt::Unchecked);
    }
    // This has to follow the loop, which would otherwise blank it again. It is the one field that
    // starts with a value instead of empty.
    Util::setTextQuietly(ui->ravixLinkPortLineEdit, QString::fromLatin1(kServerDefaultLinkPort));
}

// Checks the page of the checked type only and stops at the first problem, so the operator sees
// one message at a time. True means that page can be used. Problems the operator can correct open
// an error box, while a bad row or an unknown type only sets the last error. The record is never
// written here, but an Icecast or Shoutcast address field may be rewritten.
bool ServerWindow::validateTabs()
{
    if (m_tempServerList.isEmpty()) {
        showError(tr("No servers available.\nPlease add at least one server."));
        return false;
    }
    if (!isValidRow(m_currentRow)) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": ") +
                         tr("Server row %1 does not exist").arg(m_currentRow),
                     1, LogLevel::Critical);
        return false;
    }
    // The name comes from the record, not from the form, and serves only to tell the operator
    // which server a message is about.
    const QString name = m_tempServerList.at(m_currentRow).name;
    // Shows the text and gives back false, so that each check can report and leave in a single
    // return statement.
    const auto fail = [this](const QString& text) {
        showError(text);
        return false;
    };
    // The address as the clients need it: no scheme, written back before any later check
    // can fail, so the operator sees what will be stored.
    const auto normalizedAddress = [](QLineEdit* field) {
        QString address = trimmedFieldText(field);
        if (!address.isEmpty()) {
            stripHttpScheme(address);
            Util::setTextQuietly(field, address);
        }
        return address;
    };
    const auto isPortValid = [](const QLineEdit* field) { return serverPortFromText(field->text()) != 0; };
    const QString portRangeText = tr("The port of server %1 must be in the range of 1 to 65535.").arg(name);

    switch (ui->serverRadioButtonGroup->checkedId()) {
    case kServerIcecastId: {
        if (normalizedAddress(ui->icecastAddressLineEdit).isEmpty()) {
            return fail(tr("No server address for server %1 specified.").arg(name));
        }
        // Trimmed for this test only: a password made of blanks is refused, while " abc " passes
        // and is stored with its blanks.
        if (ui->icecastPasswordLineEdit->text().trimmed().isEmpty()) {
            return fail(tr("No password for server %1 specified.").arg(name));
        }
        if (!isPortValid(ui->icecastPortLineEdit)) {
            return fail(portRangeText);
        }
        if (trimmedFieldText(ui->icecastMountpointLineEdit).isEmpty()) {
            return fail(tr("No mountpoint specified for server %1.").arg(name));
        }
        if (trimmedFieldText(ui->icecastUsernameLineEdit).isEmpty()) {
            return fail(tr("No username specified for server %1.\nTry user name \"source\" if you don't know what to "
                           "use.")
                            .arg(name));
        }
        // The listeners URL is optional, so an empty field skips both tests. Otherwise the start
        // and the end must both fit.
        const QString listenersURL = trimmedFieldText(ui->icecastCustomListenersURLLineEdit);
        if (!listenersURL.isEmpty()) {
            if (!listenersURL.startsWith(QLatin1String("http://")) &&
                !listenersURL.startsWith(QLatin1String("https://"))) {
                return fail(tr("The custom listeners URL must start with http:// or https://."));
            }
            // The path must be the very end of the text: "/status-json.xsl" passes, but the same
            // path followed by a query such as "?mount=/live" does not.
            if (!listenersURL.endsWith(QLatin1String("/status-json.xsl")) &&
                !listenersURL.endsWith(QLatin1String("/status2.xsl"))) {
                return fail(tr("The custom listeners URL must end with /status-json.xsl or\n /status2.xsl."));
            }
        }
        return true;
    }
    case kServerShoutcastId: {
        if (normalizedAddress(ui->shoutcastAddressLineEdit).isEmpty()) {
            return fail(tr("No server address for server %1 specified.").arg(name));
        }
        if (ui->shoutcastPasswordLineEdit->text().trimmed().isEmpty()) {
            return fail(tr("No password for server %1 specified.").arg(name));
        }
        if (!isPortValid(ui->shoutcastPortLineEdit)) {
            return fail(portRangeText);
        }
        const QString streamID = trimmedFieldText(ui->shoutcastStreamIDLineEdit);
        if (!streamID.isEmpty()) {
            // "0", "-3" and "abc" are refused, and so is "3000000000", which does not fit an int
            // and clears the flag. An empty field never gets here; the connection test then passes
            // 0 to its client.
            bool isNumber = false;
            const int id = streamID.toInt(&isNumber, 10);
            if (!isNumber || id < 1) {
                return fail(
                    tr("The stream ID of server %1 must be either empty or a number higher than 0.").arg(name));
            }
        }
        const QString listenersURL = trimmedFieldText(ui->shoutcastCustomListenersURLLineEdit);
        if (!listenersURL.isEmpty()) {
            if (!listenersURL.startsWith(QLatin1String("http://")) &&
                !listenersURL.startsWith(QLatin1String("https://"))) {
                return fail(tr("The custom listeners URL must start with http:// or https://."));
            }
            // The second form is searched for anywhere in the text because the stream number
            // follows it, as in "/stats?sid=1". The first must close the text.
            if (!listenersURL.endsWith(QLatin1String("/7.html")) &&
                !listenersURL.contains(QLatin1String("/stats?sid"))) {
                return fail(tr("The custom listeners URL must end with /7.html (Shoutcast V1) or contain /stats?sid "
                               "(Shoutcast V2)."));
            }
        }
        return true;
    }
    // Only the WHIP URL is required. The ICE server and the bearer token may stay empty, and this
    // type has no port to check.
    case kServerWebRTCId:
        if (trimmedFieldText(ui->webRTCWhipLineEdit).isEmpty()) {
            return fail(tr("No WHIP URL for server %1 specified.").arg(name));
        }
        return true;
    case kServerLinkId:
        if (trimmedFieldText(ui->ravixLinkAddressLineEdit).isEmpty()) {
            return fail(tr("No server address for server %1 specified.").arg(name));
        }
        // A blank port would fail the range check too; testing it first gives the operator the
        // more fitting message.
        if (trimmedFieldText(ui->ravixLinkPortLineEdit).isEmpty()) {
            return fail(tr("No port for server %1 specified.").arg(name));
        }
        // Checked like every port: "abc" would be stored as 0 and "70000" wrap to another port.
        if (!isPortValid(ui->ravixLinkPortLineEdit)) {
            return fail(portRangeText);
        }
        // Unlike the other two password checks, the trimmed text tested here is also what
        // readServerWidgets stores and what the connection test uses.
        if (trimmedFieldText(ui->ravixLinkClientPasswordLineEdit).isEmpty()) {
            return fail(tr("A password is required for server %1.").arg(name));
        }
        return true;
    // Reached when no radio button is checked, since checkedId is then -1, or when the group holds
    // an ID that has no page here.
    default:
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": ") + tr("Unknown server type"), 1,
                     LogLevel::Critical);
        return false;
    }
}

bool ServerWindow::stripHttpScheme(QString& address)
{
    // Case-sensitive like the clients' own check: "HTTPS://" is left for the operator to see.
    static const QRegularExpression scheme(QStringLiteral("^https?://"));
    address.remove(scheme);
    return true;
}

// The field's own echo mode decides, not the button's text, so the two cannot drift further apart
// with each click. Any mode other than Password counts as visible and is masked first. The button
// names what the next click will do: "Show" while masked, "Hide" while readable.
void ServerWindow::toggleEchoMode(QLineEdit* field, QPushButton* button)
{
    if (field->echoMode() != QLineEdit::Password) {
        field->setEchoMode(QLineEdit::Password);
        button->setText(tr("Show"));
    } else {
        field->setEchoMode(QLineEdit::Normal);
        button->setText(tr("Hide"));
    }
}

// Masks whatever the present state is, unlike toggleEchoMode, so calling it twice does no harm.
// The button texts are reset along with the fields, as a masked field beside a "Hide" button would
// mislead.
void ServerWindow::hidePasswords()
{
    // Each password field that has a show button needs its pair here. One left out would stay
    // readable when another server is shown.
    const std::pair<QLineEdit*, QPushButton*> pairs[] = {
        {ui->icecastPasswordLineEdit, ui->icecastShowHidePasswordButton},
        {ui->shoutcastPasswordLineEdit, ui->shoutcastShowHidePasswordButton},
        {ui->ravixLinkClientPasswordLineEdit, ui->ravixLinkClientShowHidePasswordButton},
    };
    for (const auto& [field, button] : pairs) {
        field->setEchoMode(QLineEdit::Password);
        button->setText(tr("Show"));
    }
}

// Server names come from files and imports: they are shown as plain text.
void ServerWindow::showError(const QString& text)
{
    QMessageBox box(QMessageBox::Critical, tr("Error"), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    // exec returns only once the box is closed, so validateTabs hands back its false after the
    // operator has seen the reason. Events go on being handled meanwhile, which means timers and
    // signals can run other code of the dialog before this call returns.
    box.exec();
}

void ServerWindow::showInformation(const QString& text)
{
    QMessageBox box(QMessageBox::Information, tr("Information"), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    // Blocks like the error box. The check box handlers call this last, so they have no state left
    // to change once the box closes.
    box.exec();
}
