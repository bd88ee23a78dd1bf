/*
 * Edits a track's tags, comment and audible range in its own widgets and hands the outcome back
 * through getters, so cancelling leaves the track's values unused. Creating or deleting a library
 * tag is different: it goes to the LibraryManager at once and a later cancel does not undo it.
 * Buttons, double clicks, drops and keys all end in the same few tag slots, which match items by
 * the uid stored under Qt::UserRole. A silence analysis runs in the thread pool, and
 * m_analysisWatcher stays set from its start until its result is taken, which limits the dialog to
 * one run at a time.
 */
#include "player/TrackPropertiesDialog.h"

#include <algorithm>
#include <cmath>

#include <QDialogButtonBox>
#include <QDropEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QGroupBox>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "core/SettingsManager.h"
#include "library/LibraryManager.h"
#include "player/PlayerMime.h"
#include "player/TimeSpinBox.h"
#include "player/WaveformAnalyzer.h"
#include "ui_TrackPropertiesDialog.h"

namespace {

constexpr int kInfoSecondsPerHour = 3600;
constexpr int kInfoSecondsPerMinute = 60;
constexpr qint64 kBytesPerKilobyte = 1024;
constexpr qint64 kBytesPerMegabyte = 1024 * 1024;
// The time fields' upper limit for a track whose length is not known.
constexpr double kUnknownDurationLimitSeconds = 99999.0;
constexpr int kTimeDecimals = 2;
constexpr double kLongestShownSeconds = 1e12;

// Fractions are cut, not rounded, and hours appear only when needed: 65.9 gives "1:05", and 3725
// gives "1:02:05".
QString infoDurationText(double seconds)
{
    // Written as a negation so that NaN, which fails every comparison, also ends up as blank text.
    if (!(seconds > 0.0)) {
        return QString();
    }
    // Capped so an absurd length cannot overflow the conversion.
    const qint64 whole = qint64(std::min(seconds, kLongestShownSeconds));
    const QChar zero(QLatin1Char('0'));
    if (whole < kInfoSecondsPerHour) {
        return QStringLiteral("%1:%2").arg(whole / kInfoSecondsPerMinute).arg(whole % kInfoSecondsPerMinute, 2, 10, zero);
    }
    return QStringLiteral("%1:%2:%3")
        .arg(whole / kInfoSecondsPerHour)
        .arg(whole % kInfoSecondsPerHour / kInfoSecondsPerMinute, 2, 10, zero)
        .arg(whole % kInfoSecondsPerMinute, 2, 10, zero);
}

// Units step by 1024 and stop at MB: 1536 gives "1.5 KB", and 2 GiB gives "2048.0 MB". The unit is
// chosen before rounding, so 1048575 bytes still read "1024.0 KB". A size below 1 counts as
// unknown and stays blank.
QString infoFileSizeText(qint64 bytes)
{
    if (bytes < 1) {
        return QString();
    }
    if (bytes < kBytesPerKilobyte) {
        return QStringLiteral("%1 B").arg(bytes);
    }
    if (bytes < kBytesPerMegabyte) {
        return QStringLiteral("%1 KB").arg(double(bytes) / double(kBytesPerKilobyte), 0, 'f', 1);
    }
    return QStringLiteral("%1 MB").arg(double(bytes) / double(kBytesPerMegabyte), 0, 'f', 1);
}

// The number with its unit, or nothing for a value the file did not give.
QString infoPositiveText(int value, const QString& unit = QString())
{
    return value > 0 ? QString::number(value) + unit : QString();
}

// Compares uids rather than names, so the text of an item plays no part in whether it counts as
// present.
bool hasItemWithId(const QListWidget* list, int uid)
{
    for (int row = 0; row < list->count(); ++row) {
        if (list->item(row)->data(Qt::UserRole).toInt() == uid) {
            return true;
        }
    }
    return false;
}

void appendTagItem(QListWidget* list, const QString& name, int uid)
{
    // Passing the list as parent already appends the item and gives the list ownership.
    auto* item = new QListWidgetItem(name, list);
    item->setData(Qt::UserRole, uid);
}

void removeItemsWithIds(QListWidget* list, const QSet<int>& uids)
{
    // Runs from the last row up, because taking a row shifts those below it and a forward loop
    // would skip the next one.
    for (int row = list->count() - 1; row >= 0; --row) {
        if (uids.contains(list->item(row)->data(Qt::UserRole).toInt())) {
            // takeItem() hands ownership back to the caller, so the item has to be deleted here.
            delete list->takeItem(row);
        }
    }
}

} // namespace

TrackPropertiesDialog::TrackPropertiesDialog(const TrackPropertiesInfo& info, QWidget* parent)
    : QDialog(parent)
    , m_ui(new Ui::TrackPropertiesDialog)
    , m_uid(info.uid)
    , m_filePath(info.filePath)
    , m_displayName(info.title.isEmpty() ? QFileInfo(info.filePath).baseName() : info.title)
    , m_duration(info.duration)
{
    m_ui->setupUi(this);
    setWindowTitle(tr("Track Properties") + QStringLiteral(" - ") + info.title);
    fillInfoTab(info);
    fillTagLists(info.tags);
    buildPlaybackTab(info);
    m_ui->commentEdit->setPlainText(info.comment);

    // Both the list and its viewport are watched, since key presses arrive at the list while drops
    // arrive at its viewport.
    for (QListWidget* list : {m_ui->tagListWidget, m_ui->trackTagListWidget}) {
        list->installEventFilter(this);
        list->viewport()->installEventFilter(this);
        connect(list, &QListWidget::itemSelectionChanged, this, &TrackPropertiesDialog::updateTagButtons);
    }
    connect(m_ui->assignTagButton, &QPushButton::clicked, this, &TrackPropertiesDialog::assignSelectedTags);
    connect(m_ui->unassignTagButton, &QPushButton::clicked, this, &TrackPropertiesDialog::unassignSelectedTags);
    connect(m_ui->newTagButton, &QPushButton::clicked, this, &TrackPropertiesDialog::createTag);
    connect(m_ui->deleteTagButton, &QPushButton::clicked, this, &TrackPropertiesDialog::deleteSelectedTags);
    connect(m_ui->tagListWidget, &QListWidget::itemDoubleClicked, this, &TrackPropertiesDialog::assignSelectedTags);
    connect(m_ui->trackTagListWidget, &QListWidget::itemDoubleClicked, this,
            &TrackPropertiesDialog::unassignSelectedTags);
    connect(m_ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Nothing is selected yet and no selection signal has fired, so the buttons get their first
    // state here.
    updateTagButtons();
}

TrackPropertiesDialog::~TrackPropertiesDialog()
{
    // Gone before the rest of the dialog, so a result arriving now reaches no half-destroyed
    // dialog; the analysis itself runs to its end in the pool on its own copies.
    delete m_analysisWatcher;
    delete m_ui;
}

// Walks the same rows in the same order as trackTagNames(), so equal positions in the two results
// belong to the same tag.
QList<int> TrackPropertiesDialog::trackTagUids() const
{
    QList<int> uids;
    for (int row = 0; row < m_ui->trackTagListWidget->count(); ++row) {
        uids << m_ui->trackTagListWidget->item(row)->data(Qt::UserRole).toInt();
    }
    return uids;
}

QStringList TrackPropertiesDialog::trackTagNames() const
{
    QStringList names;
    for (int row = 0; row < m_ui->trackTagListWidget->count(); ++row) {
        names << m_ui->trackTagListWidget->item(row)->text();
    }
    return names;
}

QString TrackPropertiesDialog::comment() const
{
    return m_ui->commentEdit->toPlainText();
}

double TrackPropertiesDialog::audioStart() const
{
    return m_audioStartEdit ? m_audioStartEdit->value() : 0.0;
}

double TrackPropertiesDialog::audioEnd() const
{
    return m_audioEndEdit ? m_audioEndEdit->value() : 0.0;
}

bool TrackPropertiesDialog::eventFilter(QObject* watched, QEvent* event)
{
    QListWidget* libraryList = m_ui->tagListWidget;
    QListWidget* trackList = m_ui->trackTagListWidget;
    if (event->type() == QEvent::Drop &&
        (watched == libraryList->viewport() || watched == trackList->viewport())) {
        auto* drop = static_cast<QDropEvent*>(event);
        const QObject* source = PlayerMime::dropSource(drop);
        // Only a drag from one list to the other counts. The dropped data is not read: the
        // selection of the source list says which tags are meant.
        const bool assigns = watched == trackList->viewport() && source == libraryList;
        const bool unassigns = watched == libraryList->viewport() && source == trackList;
        if (assigns || unassigns) {
            if (assigns) {
                assignSelectedTags();
            } else {
                unassignSelectedTags();
            }
            // Copy whatever the drag proposed: a move would make the dragging list remove the
            // items it sent.
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
        } else {
            // Within one list or from elsewhere: no list is reordered or filled by a drop.
            drop->ignore();
        }
        // Handled or refused, the drop ends here, so the list's own drop code does not insert
        // items a second time.
        return true;
    }
    if (event->type() == QEvent::KeyPress && (watched == libraryList || watched == trackList)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Goes through the buttons so that their enabled state holds for the keyboard too: click()
        // on a disabled button does nothing. In the library list the key leads to the permanent
        // deletion with its question, in the track's list only to unassigning.
        if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
            (watched == libraryList ? m_ui->deleteTagButton : m_ui->unassignTagButton)->click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TrackPropertiesDialog::onReanalyze()
{
    if (m_filePath.isEmpty() || m_analysisWatcher) {
        return;
    }
    m_reanalyzeButton->setEnabled(false);
    emit silenceAnalysisStarted(m_displayName);

    // Read here on the GUI thread and passed along as a plain number, so the worker does not read
    // the settings object for it.
    const double thresholdDb = SettingsManager::instance()->playerSettings.silenceThresholdDb;
    m_analysisWatcher = new QFutureWatcher<std::optional<SilenceTimes>>(this);
    // Connected before setFuture(), as a very short analysis could otherwise finish before anyone
    // listens.
    connect(m_analysisWatcher, &QFutureWatcherBase::finished, this, &TrackPropertiesDialog::onAnalysisFinished);
    m_analysisWatcher->setFuture(QtConcurrent::run(&WaveformAnalyzer::detectSilence, m_filePath, m_duration, thresholdDb));
}

void TrackPropertiesDialog::fillInfoTab(const TrackPropertiesInfo& info)
{
    m_ui->titleValueLabel->setText(info.title);
    m_ui->artistValueLabel->setText(info.artist);
    m_ui->albumValueLabel->setText(info.album);
    m_ui->durationValueLabel->setText(infoDurationText(info.duration));
    m_ui->codecValueLabel->setText(info.codec);
    m_ui->sampleRateValueLabel->setText(infoPositiveText(info.sampleRate, QStringLiteral(" Hz")));
    m_ui->channelsValueLabel->setText(infoPositiveText(info.channels));
    m_ui->bitDepthValueLabel->setText(infoPositiveText(info.bitDepth, QStringLiteral(" bit")));
    m_ui->fileSizeValueLabel->setText(infoFileSizeText(info.fileSize));
    m_ui->dateAddedValueLabel->setText(info.dateAdded);
    m_ui->pathValueLabel->setText(info.filePath);
}

void TrackPropertiesDialog::fillTagLists(const QStringList& trackTags)
{
    m_ui->tagListWidget->clear();
    m_ui->trackTagListWidget->clear();
    // A stored name that is no library tag any more is dropped here, and so from the track
    // once the dialog is accepted.
    const QList<LibraryTag> tags = LibraryManager::instance()->getAllTags();
    // Goes through the library's tags rather than the track's names, so the track's list comes out
    // in library order and each item gets its uid.
    for (const LibraryTag& tag : tags) {
        appendTagItem(m_ui->tagListWidget, tag.name, tag.uid);
        // The track brings names only, so this is the one place where tags are matched by name;
        // from here on the uid decides.
        if (trackTags.contains(tag.name)) {
            appendTagItem(m_ui->trackTagListWidget, tag.name, tag.uid);
        }
    }
}

void TrackPropertiesDialog::buildPlaybackTab(const TrackPropertiesInfo& info)
{
    // Created without a parent; addTab() below takes ownership.
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    auto* group = new QGroupBox(tr("Silence Skipping"), tab);
    auto* form = new QFormLayout(group);
    // An infinite duration (a stored 9e999 reads back as one) says no more than a missing one.
    const double limit =
        std::isfinite(info.duration) && info.duration > 0.0 ? info.duration : kUnknownDurationLimitSeconds;
    m_audioStartEdit = new TimeSpinBox(group);
    m_audioEndEdit = new TimeSpinBox(group);
    for (TimeSpinBox* field : {m_audioStartEdit, m_audioEndEdit}) {
        // The spin box rounds its values to this many decimals, so a stored 12.3456 becomes 12.35
        // and shows as 00:00:12.350, although the text has three places.
        field->setDecimals(kTimeDecimals);
        // The range has to come before the values: a new QDoubleSpinBox ends at 99.99 and would
        // cut a mark at 180 s down to that.
        field->setRange(0.0, limit);
    }
    // The end of the leading silence is where the audio starts, and the start of the trailing
    // silence is where it ends, hence the crossed names.
    m_audioStartEdit->setValue(info.silenceStartEnd);
    m_audioEndEdit->setValue(info.silenceEndStart);
    form->addRow(tr("Audio starts at:"), m_audioStartEdit);
    form->addRow(tr("Audio ends at:"), m_audioEndEdit);
    m_reanalyzeButton = new QPushButton(tr("Re-analyze"), group);
    form->addRow(m_reanalyzeButton);
    layout->addWidget(group);
    layout->addStretch();
    m_ui->tabWidget->addTab(tab, tr("Playback"));

    const SettingsManager::PlayerSettings& player = SettingsManager::instance()->playerSettings;
    // A disabled field keeps its value, and audioStart() and audioEnd() still return it.
    m_audioStartEdit->setEnabled(player.skipLeadingSilence);
    m_audioEndEdit->setEnabled(player.skipTrailingSilence);
    // One of the two settings is enough to allow a run, and its result then fills both fields, the
    // disabled one included.
    m_reanalyzeButton->setEnabled(player.skipLeadingSilence || player.skipTrailingSilence);
    connect(m_reanalyzeButton, &QPushButton::clicked, this, &TrackPropertiesDialog::onReanalyze);
}

void TrackPropertiesDialog::updateTagButtons()
{
    for (QListWidget* list : {m_ui->tagListWidget, m_ui->trackTagListWidget}) {
        if (!list->selectionModel()->hasSelection()) {
            // A list keeps a current item even when nothing is selected, so that is cleared as
            // well. NoUpdate leaves the selection alone, so this does not trigger
            // itemSelectionChanged and call this slot again.
            list->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        }
    }
    const bool hasLibrarySelection = m_ui->tagListWidget->selectionModel()->hasSelection();
    m_ui->assignTagButton->setEnabled(hasLibrarySelection);
    m_ui->deleteTagButton->setEnabled(hasLibrarySelection);
    m_ui->unassignTagButton->setEnabled(m_ui->trackTagListWidget->selectionModel()->hasSelection());
}

void TrackPropertiesDialog::assignSelectedTags()
{
    for (const QListWidgetItem* item : m_ui->tagListWidget->selectedItems()) {
        const int uid = item->data(Qt::UserRole).toInt();
        // The library list keeps its item and the track's list gets a copy, so assigning the same
        // tag twice must not add a second row.
        if (!hasItemWithId(m_ui->trackTagListWidget, uid)) {
            appendTagItem(m_ui->trackTagListWidget, item->text(), uid);
        }
    }
}

void TrackPropertiesDialog::unassignSelectedTags()
{
    // Deleting an item also takes it out of its list. selectedItems() returns a separate list of
    // pointers, so the loop is not disturbed by the rows that vanish. The library's own tag is
    // untouched.
    qDeleteAll(m_ui->trackTagListWidget->selectedItems());
}

void TrackPropertiesDialog::createTag()
{
    bool ok = false;
    // Trimmed before the test below, so a name made of spaces counts as empty and is dropped like
    // a cancelled input.
    const QString name =
        QInputDialog::getText(this, tr("New Tag"), tr("Tag name:"), QLineEdit::Normal, QString(), &ok).trimmed();
    if (!ok || name.isEmpty()) {
        return;
    }
    const int uid = LibraryManager::instance()->addTag(name);
    if (uid < 0) {
        showWarning(tr("Failed to create tag."));
        return;
    }
    // A uid that is already listed gets no second row. The new tag joins only the library list;
    // assigning it to the track is a separate step.
    if (!hasItemWithId(m_ui->tagListWidget, uid)) {
        appendTagItem(m_ui->tagListWidget, name, uid);
    }
}

void TrackPropertiesDialog::deleteSelectedTags()
{
    const QList<QListWidgetItem*> selected = m_ui->tagListWidget->selectedItems();
    if (selected.isEmpty()) {
        return;
    }
    // Ids and names are copied out first, so the question and the deletions work on plain values
    // instead of pointers to items.
    QList<LibraryTag> tags;
    for (const QListWidgetItem* item : selected) {
        tags.append({item->data(Qt::UserRole).toInt(), item->text()});
    }
    const QString text =
        tags.size() == 1
            ? tr("Permanently delete the tag \"%1\" from the library?\nThis will remove it from all tracks.")
                  .arg(tags.first().name)
            : tr("Permanently delete %n selected tag(s) from the library?\nThis will remove them from all tracks.",
                 nullptr, int(tags.size()));
    QMessageBox question(QMessageBox::Question, tr("Delete Tags from Library"), text,
                         QMessageBox::Yes | QMessageBox::No, this);
    // Tag names are outside text: shown as their characters.
    question.setTextFormat(Qt::PlainText);
    // Enter alone then keeps the tags, and any answer other than Yes counts as No.
    question.setDefaultButton(QMessageBox::No);
    if (question.exec() != QMessageBox::Yes) {
        return;
    }

    // Only a tag the library really deleted leaves the lists; a kept one stays assigned, so
    // accepting cannot drop it from this track while every other track keeps it.
    QSet<int> deleted;
    LibraryManager* library = LibraryManager::instance();
    for (const LibraryTag& tag : tags) {
        if (library->deleteTag(tag.uid)) {
            deleted.insert(tag.uid);
            // Added to and not reset here, so the names from several rounds of deleting in one
            // dialog pile up.
            m_deletedTagNames << tag.name;
        } else {
            showWarning(tr("Failed to delete tag %1.").arg(tag.name));
        }
    }
    removeItemsWithIds(m_ui->tagListWidget, deleted);
    // A deleted tag may also be assigned to this track; left in this list, trackTagUids() would
    // return a uid the library has already deleted.
    removeItemsWithIds(m_ui->trackTagListWidget, deleted);
}

void TrackPropertiesDialog::onAnalysisFinished()
{
    // Does not block, because this slot runs only once the future has finished. The result is
    // copied out before the watcher is given up.
    const std::optional<SilenceTimes> result = m_analysisWatcher->result();
    // This slot is called from the watcher's own signal, so the watcher may only be deleted after
    // control is back in the event loop.
    m_analysisWatcher->deleteLater();
    // Opens the way for the next run, since onReanalyze() returns early while this is set.
    m_analysisWatcher = nullptr;
    // Sent after a failed analysis as well, and before the warning box, so a listener does not
    // have to wait for the user to close it.
    emit silenceAnalysisFinished(m_displayName);
    const SettingsManager::PlayerSettings& player = SettingsManager::instance()->playerSettings;
    // The settings are read again because they may have changed while the analysis ran.
    m_reanalyzeButton->setEnabled(player.skipLeadingSilence || player.skipTrailingSilence);
    // An empty result means the analysis failed; both fields then keep what they showed before.
    if (!result) {
        showWarning(tr("Failed to open audio file for analysis."));
        return;
    }
    // The field limits the value to its range, so a mark past the known duration ends up at the
    // duration.
    m_audioStartEdit->setValue(result->silenceStartEnd);
    m_audioEndEdit->setValue(result->silenceEndStart);
}

void TrackPropertiesDialog::showWarning(const QString& text)
{
    QMessageBox box(QMessageBox::Warning, tr("Error"), text, QMessageBox::Ok, this);
    // The text may name a tag: shown as its characters.
    box.setTextFormat(Qt::PlainText);
    // Blocks until the box is closed, so when several tags fail in deleteSelectedTags() their
    // warnings appear one after another.
    box.exec();
}
