#include "ui/dialogs/SettingsWindow.h"

#include <QButtonGroup>
#include <QKeySequence>
#include <QShortcut>

#include "core/AudioDebugWriter.h"
#include "core/Util.h"
#include "ui_SettingsWindow.h"

namespace {

// The form is laid out at its full height; the dialog opens shorter and the pages scroll.
constexpr int kInitialHeightPx = 750;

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

    ui->fileSplitNowButton->setEnabled(false);
    ui->portAudioGroupBox->hide();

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

void SettingsWindow::disableAudioSettings()
{
    m_audioSettingsEnabled = false;
    ++m_audioLockCalls;
}

void SettingsWindow::enableAudioSettings()
{
    m_audioSettingsEnabled = true;
    ++m_audioLockCalls;
}

void SettingsWindow::disableRecordSettings()
{
    m_recordSettingsEnabled = false;
    ++m_recordLockCalls;
}

void SettingsWindow::enableRecordSettings()
{
    m_recordSettingsEnabled = true;
    ++m_recordLockCalls;
}

void SettingsWindow::showPage(int pageIndex)
{
    m_shownPage = pageIndex;
}

void SettingsWindow::updateWindowTitleComboBox(bool showMessage)
{
    Q_UNUSED(showMessage)
    ++m_windowTitleComboBoxUpdates;
}
