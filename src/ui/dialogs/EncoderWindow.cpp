/*
 * Builds the encoder manager's form, takes a working copy of the stored encoders and moves the
 * dialog from one record to another. The constructor and selectEncoderSettings both go through
 * selectEncoderRow, which sets currentEncoderRow before it resets the pages and shows the record,
 * because the page functions find the record through that index. List rows are created in the
 * order of the working copy, so one index serves both. Escape and a plain window close both run
 * the cancel slot, unless cancelOnClose was cleared for that close.
 */
#include "ui/dialogs/EncoderWindow.h"

#include <QAbstractItemModel>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QIcon>
#include <QKeySequence>
#include <QListWidgetItem>
#include <QPushButton>
#include <QShortcut>

#include "core/Util.h"
#include "ui_EncoderWindow.h"

namespace {

// Drawn at build time; shown where the icon theme has no copy icon.
const char kCopyIconFallback[] = ":/images/images/edit-copy.png";

} // namespace

EncoderWindow::EncoderWindow(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::EncoderWindow)
    , settingsManager(SettingsManager::instance())
{
    ui->setupUi(this);
    ui->duplicateEncoderButton->setIcon(
        QIcon::fromTheme(QStringLiteral("edit-copy"), QIcon(QString::fromLatin1(kCopyIconFallback))));

    auto* closeShortcut = new QShortcut(QKeySequence::Close, this, nullptr, nullptr, Qt::WindowShortcut);
    connect(closeShortcut, &QShortcut::activated, this, &QWidget::close);

    // The form gives the buttons automatic ids; the pages are indexed by these.
    ui->codecRadioButtonGroup->setId(ui->mp3RadioButton, 0);
    ui->codecRadioButtonGroup->setId(ui->aacRadioButton, 1);
    ui->codecRadioButtonGroup->setId(ui->opusRadioButton, 2);
    ui->codecRadioButtonGroup->setId(ui->vorbisRadioButton, 3);
    ui->codecRadioButtonGroup->setId(ui->flacRadioButton, 4);
    ui->codecRadioButtonGroup->setId(ui->wavRadioButton, 5);

    connect(ui->encoderListWidget->model(), &QAbstractItemModel::rowsMoved, this,
            &EncoderWindow::encoderListWidgetRowsMoved);

    encoderSettingsList = settingsManager->encoders;
    fillEncoderListWidget();
    // With no encoders currentEncoderRow stays 0, which isCurrentRowValid refuses because 0 is not
    // below a size of 0.
    if (ui->encoderListWidget->count() > 0) {
        selectEncoderRow(0);
    }
}

EncoderWindow::~EncoderWindow()
{
    delete ui;
}

void EncoderWindow::selectEncoderSettings(int index)
{
    if (index < 0 || index >= encoderSettingsList.size()) {
        setLastError(methodName(__PRETTY_FUNCTION__) + QStringLiteral(": ") +
                         tr("Encoder index %1 does not exist").arg(index),
                     1, LogLevel::Warning);
        return;
    }
    selectEncoderRow(index);
}

void EncoderWindow::setSaveButtonEnabled(bool enabled)
{
    ui->saveButton->setEnabled(enabled);
}

bool EncoderWindow::isSaveButtonEnabled() const
{
    return ui->saveButton->isEnabled();
}

void EncoderWindow::reject()
{
    on_cancelButton_clicked();
}

void EncoderWindow::closeEvent(QCloseEvent* event)
{
    // A cleared flag skips the cancel slot for one close only. It is set again below because the
    // dialog object outlives the close and the next one must drop the edits again.
    if (cancelOnClose) {
        on_cancelButton_clicked();
    }
    cancelOnClose = true;
    event->accept();
}

void EncoderWindow::fillEncoderListWidget()
{
    Util::clearQuietly(ui->encoderListWidget);
    for (const SettingsManager::EncoderSettings& encoder : std::as_const(encoderSettingsList)) {
        auto* item = new QListWidgetItem(encoder.name);
        Util::setFlagsQuietly(item, item->flags() | Qt::ItemIsEditable);
        Util::addItemQuietly(ui->encoderListWidget, item);
    }
}

void EncoderWindow::selectEncoderRow(int row)
{
    // The row index must be set before the two page calls: setCodecWidgets reads the record at
    // currentEncoderRow.
    Util::setCurrentRowQuietly(ui->encoderListWidget, row);
    currentEncoderRow = row;
    resetCodecWidgets();
    setCodecWidgets();
}
