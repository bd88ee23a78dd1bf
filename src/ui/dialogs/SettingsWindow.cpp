#include "ui/dialogs/SettingsWindow.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeySequence>
#include <QMessageBox>
#include <QShortcut>

#include "audio/devices/AudioDevice.h"
#include "audio/devices/PortAudioWrapper.h"
#include "core/AudioDebugWriter.h"
#include "core/Util.h"
#include "services/NotificationText.h"
#include "services/ui/UpdateManager.h"
#include "ui_SettingsWindow.h"

namespace {

// The form is laid out at its full height; the dialog opens shorter and the pages scroll.
constexpr int kInitialHeightPx = 750;
// The URL tests wait no longer for a silent server.
constexpr int kUrlTestTransferTimeoutMs = 2000;
// getDevice's direction for a device with inputs.
constexpr int kInputDirection = 0;

// The close checks' box for a switched-on URL feature without its address.
QString missingUrlText(const QString& feature)
{
    return QCoreApplication::translate("SettingsWindow",
                                       "%1 is enabled but no URL is set.\nPlease enter a valid URL or disable the feature.")
        .arg(feature);
}

// A modal warning box with one OK button; the texts are shown as plain text, since some quote
// what the operator typed.
void warningBox(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

SettingsWindow::SettingsWindow(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::SettingsWindow)
    , m_settingsManager(SettingsManager::instance())
    , m_audioDebugWriter(AudioDebugWriter::instance())
{
    ui->setupUi(this);
    resize(width(), kInitialHeightPx);

    // The method handler stores the button's text; the ids give the buttons their order.
    ui->httpMethodButtonGroup->setId(ui->urlGETRadioButton, 0);
    ui->httpMethodButtonGroup->setId(ui->urlPOSTRadioButton, 1);
    ui->httpMethodButtonGroup->setId(ui->urlPUTRadioButton, 2);
    ui->httpMethodButtonGroup->setId(ui->urlPATCHRadioButton, 3);
    // The application names are stored as shown, so they are neither translated nor carry data.
    for (const char* application : {"Music/iTunes", "Spotify", "VOX"}) {
        Util::addItemQuietly(ui->songAppComboBox, QString::fromLatin1(application), QVariant());
    }
    // ASIO does not exist here and the tray option is not offered; both stay in the settings.
    ui->enableASIOCheckBox->hide();
    ui->minimizeToTrayCheckBox->hide();

    // The page follows the list, never the other way round.
    connect(ui->settingsListWidget, &QListWidget::currentRowChanged, ui->settingsStackedWidget,
            &QStackedWidget::setCurrentIndex);
    ui->settingsListWidget->setCurrentRow(0);
    // The dialog is made once and only hidden between uses: a password shown earlier is
    // hidden whenever its page comes up again, with the dialog or from the list.
    Util::runWhenShown(ui->ravixLinkSettings, [this] { hideRavixLinkPassword(); });

    m_updateManager = new UpdateManager();
    m_updateManager->setParent(this);

    ui->fileSplitNowButton->setEnabled(false);
    ui->portAudioGroupBox->hide();

    // close() rather than hide(), so the key runs the same checks as the window's close button.
    auto* closeShortcut = new QShortcut(QKeySequence::Close, this);
    closeShortcut->setContext(Qt::WindowShortcut);
    connect(closeShortcut, &QShortcut::activated, this, &QWidget::close);

    // The audio debug dumps are for developers only: a hidden key shows them, for the
    // dialog's whole life.
    ui->developerSection->hide();
    auto* developerShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D), this);
    developerShortcut->setContext(Qt::WindowShortcut);
    connect(developerShortcut, &QShortcut::activated, ui->developerSection, &QWidget::show);

    ui->silenceSkippingGroupBox->show();
    ui->silenceSkipThresholdSpinBox->show();
    setUpAudioPlayerPage();
}

SettingsWindow::~SettingsWindow()
{
    delete ui;
}

void SettingsWindow::showPage(int pageIndex)
{
    ui->settingsListWidget->setCurrentRow(pageIndex);
}

int SettingsWindow::shownPage() const
{
    return ui->settingsListWidget->currentRow();
}

void SettingsWindow::setSettingsWidgets()
{
    fillAudioPlayerPage();
    fillStreamPage();
    fillRecordPage();
    fillAudioPage();
    fillSongUpdatePage();
    fillSongProtocolPage();
    fillNetworkControlPage();
    fillMIDIControlPage();
    fillRavixLinkPage();
    fillNotificationsPage();
    fillSecurityPage();
    fillMiscPage();
}

QList<QWidget*> SettingsWindow::lockedAudioWidgets() const
{
    return {ui->sampleRateComboBox,        ui->sampleRateLabel,         ui->bufferSizeComboBox,
            ui->bufferSizeLabel,           ui->input1ComboBox,          ui->input1Label,
            ui->input2ComboBox,            ui->input2Label,             ui->monitorComboBox,
            ui->monitorLabel,              ui->audioSearchDevicesButton, ui->input1SumToMonoCheckBox,
            ui->input2SumToMonoCheckBox,   ui->streamChannelModeComboBox, ui->streamChannelModeLabel,
            ui->recordChannelModeComboBox, ui->recordChannelModeLabel,  ui->ditheringCheckBox,
            ui->enableASIOCheckBox,        ui->duckingDestinationComboBox, ui->duckingDestinationLabel};
}

QList<QWidget*> SettingsWindow::lockedRecordWidgets() const
{
    return {ui->recordEncoderLabel,        ui->recordEncoderComboBox,   ui->editEncoderButton,
            ui->recordFolderLabel,         ui->recordFolderLineEdit,    ui->recordFolderButton,
            ui->recordFileNameLabel,       ui->recordFileNameLineEdit,  ui->fileSplitIntervalCheckBox,
            ui->fileSplitIntervalSpinBox,  ui->syncFileSplitCheckBox,   ui->recordFilePreviewLabel,
            ui->recordFilePreviewTextLabel};
}

void SettingsWindow::disableAudioSettings()
{
    ++m_audioLockCalls;
    for (QWidget* widget : lockedAudioWidgets()) {
        widget->setEnabled(false);
    }
}

void SettingsWindow::enableAudioSettings()
{
    ++m_audioLockCalls;
    for (QWidget* widget : lockedAudioWidgets()) {
        widget->setEnabled(true);
    }
    // The destination sits in the ducking group and follows its switch: with ducking off a
    // choice there would rebuild the chain for nothing and drop connections made by hand.
    // Disabled the way the group disables its children, so switching ducking on enables it.
    if (!ui->duckingGroupBox->isChecked()) {
        for (QWidget* widget : {static_cast<QWidget*>(ui->duckingDestinationComboBox),
                                static_cast<QWidget*>(ui->duckingDestinationLabel)}) {
            widget->setEnabled(false);
            widget->setAttribute(Qt::WA_ForceDisabled, false);
        }
    }
    updateSumToMonoEnabled();
}

void SettingsWindow::updateSumToMonoEnabled()
{
    const SettingsManager::AudioSettings& audio = m_settingsManager->audioSettings;
    updateSumToMonoEnabled(ui->input1SumToMonoCheckBox, audio.input1.deviceName);
    updateSumToMonoEnabled(ui->input2SumToMonoCheckBox, audio.input2.deviceName);
}

void SettingsWindow::updateSumToMonoEnabled(QCheckBox* checkBox, const QString& deviceName)
{
    AudioDevice* device = nullptr;
    if (!deviceName.isEmpty() && m_portAudioWrapper != nullptr) {
        device = m_portAudioWrapper->getDevice(deviceName, kInputDirection);
    }
    checkBox->setEnabled(device != nullptr && device->maxInputChannels >= 2);
}

bool SettingsWindow::isAudioSettingsEnabled() const
{
    return ui->sampleRateComboBox->isEnabledTo(const_cast<SettingsWindow*>(this));
}

void SettingsWindow::disableRecordSettings()
{
    ++m_recordLockCalls;
    for (QWidget* widget : lockedRecordWidgets()) {
        widget->setEnabled(false);
    }
    ui->fileSplitNowButton->setEnabled(true);
}

void SettingsWindow::enableRecordSettings()
{
    ++m_recordLockCalls;
    for (QWidget* widget : lockedRecordWidgets()) {
        widget->setEnabled(true);
    }
    ui->fileSplitNowButton->setEnabled(false);
}

bool SettingsWindow::isRecordSettingsEnabled() const
{
    return ui->recordEncoderComboBox->isEnabledTo(const_cast<SettingsWindow*>(this));
}

void SettingsWindow::updateSecuritySettings(WebManager* source)
{
    // A CA path that no longer loads was already reported by the main window's own client.
    m_webManager.setCaFileAndDirectory(source->getCaFile(), source->getCaDirectory());
    m_webManager.setIgnoreAllSSLErrors(source->getIgnoreAllSSLErrors());
    // This also drops the certificates trusted so far; the source's own are added below.
    m_webManager.setIgnoredSslErrors(source->getIgnoredSslErrors());
    m_webManager.setUserAgent(source->getUserAgent());
    const QList<QSslCertificate> certificates = source->getTrustedCertificates();
    for (const QSslCertificate& certificate : certificates) {
        m_webManager.addTrustedCertificate(certificate);
    }
    m_webManager.setTransferTimeout(kUrlTestTransferTimeoutMs);
    m_webManager.setMaxBodySize(NotificationText::kMaxReplyBodyBytes);
}

bool SettingsWindow::validateURL(QString& url)
{
    if (url.isEmpty()) {
        return true;
    }
    const QString typed = url;
    url = Util::normalizeURL(url);
    if (!url.isEmpty()) {
        return true;
    }
    warningBox(this, tr("Invalid URL"), tr("%1 is not a valid URL.\nPlease enter a valid URL.").arg(typed));
    return false;
}

SettingsWindow::CloseRefusal SettingsWindow::firstCloseRefusal() const
{
    const SettingsManager::RecordSettings& record = m_settingsManager->recordSettings;
    if (record.folder.isEmpty()) {
        return {tr("Missing Record Folder"), tr("No record folder is set.")};
    }
    if (record.fileName.isEmpty()) {
        return {tr("Missing Record File Name"), tr("No record file name is set.")};
    }
    const SettingsManager::SongUpdateSettings& song = m_settingsManager->songUpdateSettings;
    if (song.updateFromTextFile && song.textFilePath.isEmpty()) {
        return {tr("Missing Text File Path"),
                tr("Update song from text file is enabled but no text file path is set.\n"
                   "Please select a valid text file or disable the feature.")};
    }
    if (song.updateFromURL && song.URL.isEmpty()) {
        return {tr("Missing URL"), missingUrlText(tr("Update song from URL"))};
    }
    const SettingsManager::NotificationSettings& notification = m_settingsManager->notificationSettings;
    const struct {
        bool isEnabled;
        const QString& url;
        QString feature;
    } urlEvents[] = {
        {notification.openURLWhenConnected, notification.connectedURL, tr("Open URL when connected")},
        {notification.openURLWhenDisconnected, notification.disconnectedURL, tr("Open URL when disconnected")},
        {notification.openURLWhenRecordingStarted, notification.recordingStartedURL,
         tr("Open URL when recording started")},
        {notification.openURLWhenRecordingStopped, notification.recordingStoppedURL,
         tr("Open URL when recording stopped")},
        {notification.openURLWhenRecordingFileSplit, notification.recordingFileSplitURL,
         tr("Open URL when recording file split")},
        {notification.openURLWhenSongUpdated, notification.songUpdatedURL, tr("Open URL when song updated")},
        {notification.openURLWhenSilenceDetected, notification.silenceDetectedURL,
         tr("Open URL when silence detected")},
        {notification.openURLWhenSignalDetected, notification.signalDetectedURL,
         tr("Open URL when signal detected")},
    };
    for (const auto& event : urlEvents) {
        if (event.isEnabled && event.url.isEmpty()) {
            return {tr("Missing URL"), missingUrlText(event.feature)};
        }
    }
    return {};
}

void SettingsWindow::closeEvent(QCloseEvent* event)
{
    const CloseRefusal refusal = firstCloseRefusal();
    if (!refusal.title.isEmpty()) {
        warningBox(this, refusal.title, refusal.text);
        event->ignore();
        return;
    }
    // The store logs the reason of a failed write; the operator must hear of it now, not
    // find the old settings at the next start.
    if (m_settingsManager->saveToFile() != SettingsManager::Success) {
        Util::saveFailedMessageBox(this, tr("The settings could not be saved."));
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
    qDebug() << "Settings window closed()";
}

void SettingsWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
}
