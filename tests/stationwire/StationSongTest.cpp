#include <memory>

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "RavixTest.h"
#include "StationWireHarness.h"
#include "ui/main/MainWindow.h"
#include "ui/widgets/StreamerWidget.h"

using StationWire::Harness;

namespace {

const QString kProtocolFileName = QStringLiteral("protocol.csv");

} // namespace

// The song field, the repeat rule, the update button and the protocol line of the main window,
// without a server: what reaches the stations is shown by the live station tests.
class StationSongTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void emptyFirstTitleIsIgnored();
    void titleGetsPrefixAndSuffixOnce();
    void repeatedTitleGoesOutOnce();
    void updateButtonOnUneditedFieldSendsTheTitleAgain();
    void updateButtonOnEditedFieldTakesANewTitle();
    void listenerTotalCountsEnabledConnectedPositiveCounts();

private:
    QLineEdit* songField() const;
    // The button is enabled while a station is live; the tests have none.
    void clickUpdateButton();
    // The lines of the protocol file after its header; each as its fields.
    QList<QStringList> protocolLines() const;

    std::unique_ptr<Harness> m_harness;
    QTemporaryDir m_protocolFolder;
};

void StationSongTest::initTestCase()
{
    m_harness = std::make_unique<Harness>();
    m_harness->createWindow();
}

void StationSongTest::init()
{
    // Each case starts with a new protocol file and a field without a title.
    QFile::remove(m_protocolFolder.filePath(kProtocolFileName));
    Harness::resetRecords();
    SettingsManager::SongProtocolSettings& protocol = SettingsManager::instance()->songProtocolSettings;
    protocol.writeProtocolFile = true;
    protocol.folder = m_protocolFolder.path();
    protocol.fileName = kProtocolFileName;
    protocol.delimiter = QStringLiteral(",");
    m_harness->window()->updateSongProtocolSettings();
    SettingsManager::instance()->songUpdateSettings.songPrefix = QStringLiteral("Now: ");
    SettingsManager::instance()->songUpdateSettings.songSuffix = QStringLiteral(" (live)");
    songField()->setProperty("plainSong", QVariant());
    songField()->setProperty("songWithPrefixAndSuffix", QVariant());
    songField()->clear();
}

void StationSongTest::cleanupTestCase()
{
    m_harness.reset();
}

QLineEdit* StationSongTest::songField() const
{
    return m_harness->window()->findChild<QLineEdit*>(QStringLiteral("currentSongLineEdit"));
}

void StationSongTest::clickUpdateButton()
{
    auto* button = m_harness->window()->findChild<QPushButton*>(QStringLiteral("updateSongButton"));
    button->setEnabled(true);
    button->click();
}

QList<QStringList> StationSongTest::protocolLines() const
{
    QFile file(m_protocolFolder.filePath(kProtocolFileName));
    QList<QStringList> lines;
    if (!file.open(QIODevice::ReadOnly)) {
        return lines;
    }
    const QStringList rows = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (int i = 1; i < rows.size(); ++i) {
        QString row = rows.at(i);
        row.remove(QLatin1Char('\r'));
        lines.append(row.split(QLatin1Char(',')));
    }
    return lines;
}

void StationSongTest::emptyFirstTitleIsIgnored()
{
    m_harness->window()->updateSong(QString());
    QVERIFY(songField()->text().isEmpty());
    QVERIFY(!songField()->property("songWithPrefixAndSuffix").isValid());
    QVERIFY(!QFile::exists(m_protocolFolder.filePath(kProtocolFileName)));
}

void StationSongTest::titleGetsPrefixAndSuffixOnce()
{
    m_harness->window()->updateSong(QStringLiteral("Artist - Title"));
    QCOMPARE(songField()->text(), QStringLiteral("Now: Artist - Title (live)"));
    QCOMPARE(songField()->property("plainSong").toString(), QStringLiteral("Artist - Title"));
    QCOMPARE(songField()->property("songWithPrefixAndSuffix").toString(), QStringLiteral("Now: Artist - Title (live)"));
    // The protocol line is written at once, not after the stations' delay.
    const QList<QStringList> lines = protocolLines();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.at(0).value(4), QStringLiteral("Now: Artist - Title (live)"));
}

void StationSongTest::repeatedTitleGoesOutOnce()
{
    m_harness->window()->updateSong(QStringLiteral("Artist - Title"));
    // A new prefix alone is no new title.
    SettingsManager::instance()->songUpdateSettings.songPrefix = QStringLiteral("On air: ");
    m_harness->window()->updateSong(QStringLiteral("Artist - Title"));
    QCOMPARE(protocolLines().size(), 1);
    QCOMPARE(songField()->text(), QStringLiteral("Now: Artist - Title (live)"));
}

void StationSongTest::updateButtonOnUneditedFieldSendsTheTitleAgain()
{
    m_harness->window()->updateSong(QStringLiteral("Artist - Title"));
    clickUpdateButton();
    // Taken as a new plain title it would read "Now: Now: Artist - Title (live) (live)".
    QCOMPARE(songField()->text(), QStringLiteral("Now: Artist - Title (live)"));
    QCOMPARE(songField()->property("plainSong").toString(), QStringLiteral("Artist - Title"));
    const QList<QStringList> lines = protocolLines();
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(1).value(4), QStringLiteral("Now: Artist - Title (live)"));
}

void StationSongTest::updateButtonOnEditedFieldTakesANewTitle()
{
    m_harness->window()->updateSong(QStringLiteral("Artist - Title"));
    songField()->setText(QStringLiteral("Other - Song"));
    clickUpdateButton();
    QCOMPARE(songField()->text(), QStringLiteral("Now: Other - Song (live)"));
    QCOMPARE(songField()->property("plainSong").toString(), QStringLiteral("Other - Song"));
    QCOMPARE(protocolLines().size(), 2);
}

void StationSongTest::listenerTotalCountsEnabledConnectedPositiveCounts()
{
    struct Station {
        bool isEnabled;
        StreamerWidget::Status status;
        int listenerCount;
    };
    // Only the first and the last count: disabled, Connecting, unknown (-1) and zero add nothing.
    const QList<Station> stations = {
        {true, StreamerWidget::Connected, 5},  {false, StreamerWidget::Connected, 7},
        {true, StreamerWidget::Connecting, 3}, {true, StreamerWidget::Connected, -1},
        {true, StreamerWidget::Connected, 0},  {true, StreamerWidget::Connected, 11},
    };
    for (int i = 0; i < stations.size(); ++i) {
        Harness::addStation(QStringLiteral("Station %1").arg(i), QString(), QString(), stations.at(i).isEnabled);
    }
    m_harness->rebuildStations();
    QCOMPARE(m_harness->panelCount(), int(stations.size()));
    for (int i = 0; i < stations.size(); ++i) {
        m_harness->panel(i)->setStatus(stations.at(i).status);
        m_harness->panel(i)->listenerCountAvailableSlot(stations.at(i).listenerCount);
    }
    QCOMPARE(m_harness->window()->getTotalListenerCount(), 16);

    // The total goes into the protocol line of each title.
    m_harness->window()->updateSong(QStringLiteral("Artist - Title"));
    QCOMPARE(protocolLines().value(0).value(5), QStringLiteral("16"));
    for (int i = 0; i < stations.size(); ++i) {
        m_harness->panel(i)->setStatus(StreamerWidget::Offline);
    }
    QCOMPARE(m_harness->window()->getTotalListenerCount(), 0);
}

RAVIX_TEST_MAIN(StationSongTest)
#include "StationSongTest.moc"
