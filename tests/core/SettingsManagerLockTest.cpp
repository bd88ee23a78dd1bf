/*
 * Exercises the password lock that the settings store keeps in RAVIX.pwd next to its ini file:
 * hashing, checking, protection flags, removal and file mode. Before each test a new temporary
 * folder is made and the store is reset and initialised on it, so tests share no files. Tests
 * drive the store through its public calls, then read the lock file separately through QSettings
 * or QFile, or spoil it first and watch how the store reacts. The derived key is also compared
 * with the one the openssl program computes, so that program must be available.
 */
#include <memory>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "DialogAnswerer.h"
#include "RavixTest.h"
#include "SettingsManagerTestTools.h"
#include "core/SettingsManager.h"

using namespace SettingsTestTools;
using SM = SettingsManager;

namespace {

// The non-ASCII letter makes the encoding matter: in UTF-8 these four characters are five bytes,
// and hashing another encoding would give a different key.
const QString kPassword = QStringLiteral("pä55");

// Indexed by protected window number, so the order must follow SM::ProtectedWindow and there must
// be an entry for each number below kProtectedWindowCount.
const char* const kProtectionKeys[] = {
    "Protection/settings",  "Protection/stationManager", "Protection/serverManager", "Protection/encoderManager",
    "Protection/scheduler", "Protection/effects",        "Protection/mixer",
};

// The key the openssl command line derives, as lower-case hex; empty when it failed.
QString opensslPbkdf2(const QString& password, const QString& hexSalt)
{
    QProcess openssl;
    // The arguments go as a list without a shell, so the password needs no quoting. "hexsalt:"
    // makes openssl decode the salt to raw bytes, and a key length of 32 bytes gives 64 hex
    // digits.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("kdf"), QStringLiteral("-keylen"), QStringLiteral("32"), QStringLiteral("-kdfopt"),
                   QStringLiteral("digest:SHA256"), QStringLiteral("-kdfopt"), QStringLiteral("pass:") + password,
                   QStringLiteral("-kdfopt"), QStringLiteral("hexsalt:") + hexSalt, QStringLiteral("-kdfopt"),
                   QStringLiteral("iter:150000"), QStringLiteral("PBKDF2")});
    // waitForFinished() is also false when the program could not start. The empty result then
    // fails the caller's comparison instead of passing unnoticed.
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
        return QString();
    }
    // Output such as "AB:CD" with a line end becomes "abcd", the form the lock file uses.
    return QString::fromLatin1(openssl.readAllStandardOutput()).trimmed().remove(QLatin1Char(':')).toLower();
}

} // namespace

// Qt Test runs the private slots as tests, apart from its reserved names, and finds a test's rows
// through the slot of the same name plus "_data". Renaming one of the pair breaks that link.
class SettingsManagerLockTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void setPasswordWritesSaltedHashAndFlags();
    void checkPasswordAcceptsOnlyTheRightOne();
    void unlockedFileAcceptsAnything_data();
    void unlockedFileAcceptsAnything();
    void protectionNeedsPasswordAndKnownWindow();
    void brokenLockRejectsEveryPassword_data();
    void brokenLockRejectsEveryPassword();
    void removePasswordDeletesFileAndResetsFlags_data();
    void removePasswordDeletesFileAndResetsFlags();
    void saveProtectionFlagsNeedsAPassword();
    void unwritableFolderIsRefused();
    void loaderReadsProtectionFlags();
    void loaderMakesTheLockOwnerOnly_data();
    void loaderMakesTheLockOwnerOnly();

private:
    // A subfolder, so a test can take away its write permission without touching the temporary
    // directory itself.
    QString folder() const { return m_dir->filePath(QStringLiteral("config")); }
    QString lockPath() const { return folder() + QStringLiteral("/RAVIX.pwd"); }

    // Replaced in init() and released in cleanup(), which deletes the directory.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
};

void SettingsManagerLockTest::initTestCase()
{
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
}

void SettingsManagerLockTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir().mkpath(folder()));
    resetStore();
    QCOMPARE(store()->init(folder() + QStringLiteral("/RAVIX.ini")), SM::Success);
    // Cleared after the store is set up, so the later checks for no dialogs concern the test
    // itself.
    m_answerer->clear();
}

void SettingsManagerLockTest::cleanup()
{
    // Qt Test calls this after a failed test too. Without the write permission that
    // unwritableFolderIsRefused() takes away, the files in the folder could not be deleted with
    // it.
    QFile::setPermissions(folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_dir.reset();
}

void SettingsManagerLockTest::setPasswordWritesSaltedHashAndFlags()
{
    QCOMPARE(store()->getPasswordFilePath(), lockPath());
    // One flag is switched off first, to show that setPassword() writes the current flags and not
    // simply true for all.
    store()->protectionFlags[SM::MixerProtection] = false;
    QVERIFY(store()->setPassword(kPassword));
    QCOMPARE(modeOf(lockPath()), 0600u);

    QSettings lock(lockPath(), QSettings::IniFormat);
    const QString hash = lock.value("Password/hash").toString();
    const QString salt = lock.value("Password/salt").toString();
    // 64 digits are the 32 bytes of the key; the 32 digits of the salt are 16 bytes.
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(hash).hasMatch(), qPrintable(hash));
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(salt).hasMatch(), qPrintable(salt));
    for (int window = 0; window < SM::kProtectedWindowCount; ++window) {
        const QString key = QLatin1String(kProtectionKeys[window]);
        // A missing key would read as false and pass for the mixer, so its presence is checked
        // separately.
        QVERIFY2(lock.contains(key), qPrintable(key));
        QCOMPARE(lock.value(key).toBool(), window != SM::MixerProtection);
    }
    // The password's UTF-8 bytes, the raw salt bytes: the same key as an independent tool.
    QCOMPARE(hash, opensslPbkdf2(kPassword, salt));
    QFile lockFile(lockPath());
    QVERIFY(lockFile.open(QIODevice::ReadOnly));
    QVERIFY(!lockFile.readAll().contains(kPassword.toUtf8()));

    // The same password again must get a new salt, and with it a new hash.
    QVERIFY(store()->setPassword(kPassword));
    // This QSettings object has already read the file; sync() picks up what the store wrote since.
    lock.sync();
    QVERIFY(lock.value("Password/salt").toString() != salt);
    QVERIFY(lock.value("Password/hash").toString() != hash);
    QVERIFY(store()->checkPassword(kPassword));
}

void SettingsManagerLockTest::checkPasswordAcceptsOnlyTheRightOne()
{
    QVERIFY(store()->setPassword(kPassword));
    QVERIFY(store()->isPasswordSet());
    QVERIFY(store()->checkPassword(kPassword));
    // Differs from the right password in one letter only.
    QVERIFY(!store()->checkPassword(QStringLiteral("pa55")));
    QVERIFY(!store()->checkPassword(QString()));
}

void SettingsManagerLockTest::unlockedFileAcceptsAnything_data()
{
    QTest::addColumn<QByteArray>("content"); // "-" for no file at all

    QTest::newRow("no file") << QByteArray("-");
    QTest::newRow("empty file") << QByteArray();
    // A salt alone does not lock anything; what counts is a non-empty hash.
    QTest::newRow("empty hash") << QByteArray("[Password]\nhash=\nsalt=00112233445566778899aabbccddeeff\n");
}

void SettingsManagerLockTest::unlockedFileAcceptsAnything()
{
    QFETCH(QByteArray, content);
    if (content != "-") {
        QFile file(lockPath());
        // Opening creates the file even when there is nothing to write, and leaving the block
        // closes it before the store reads it.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QVERIFY(!store()->isPasswordSet());
    QVERIFY(store()->checkPassword(QStringLiteral("anything")));
    QVERIFY(store()->checkPassword(QString()));
    for (int window = 0; window < SM::kProtectedWindowCount; ++window) {
        QVERIFY(!store()->isProtected(SM::ProtectedWindow(window)));
    }
}

void SettingsManagerLockTest::protectionNeedsPasswordAndKnownWindow()
{
    QVERIFY(store()->setPassword(kPassword));
    store()->protectionFlags[SM::EncoderManagerProtection] = false;
    for (int window = 0; window < SM::kProtectedWindowCount; ++window) {
        QCOMPARE(store()->isProtected(SM::ProtectedWindow(window)), window != SM::EncoderManagerProtection);
    }
    // One past the last index of kProtectionKeys and one before the first: unknown windows count
    // as unprotected, even with a password set.
    QVERIFY(!store()->isProtected(SM::ProtectedWindow(7)));
    QVERIFY(!store()->isProtected(SM::ProtectedWindow(-1)));
}

void SettingsManagerLockTest::brokenLockRejectsEveryPassword_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value"); // empty: the key is removed

    // Qt's fromHex() skips characters that are not hex digits, so this value would still decode,
    // to 15 bytes instead of 16.
    QTest::newRow("salt not hex") << "Password/salt" << "zz112233445566778899aabbccddeeff";
    // 19 digits, so the last one has no partner.
    QTest::newRow("salt of odd length") << "Password/salt" << "0011223344556677889";
    QTest::newRow("no salt") << "Password/salt" << "";
    // A partly readable hash must not decode to something shorter that could match.
    QTest::newRow("hash not hex") << "Password/hash" << "xyz";
}

void SettingsManagerLockTest::brokenLockRejectsEveryPassword()
{
    QFETCH(QString, key);
    QFETCH(QString, value);

    QVERIFY(store()->setPassword(kPassword));
    {
        // The block ends the life of this QSettings, whose destructor writes the change to disk
        // before the store is asked.
        QSettings lock(lockPath(), QSettings::IniFormat);
        if (value.isEmpty()) {
            lock.remove(key);
        } else {
            lock.setValue(key, value);
        }
    }
    // A damaged lock still counts as locked; it must not fall back to accepting anything, as a
    // missing hash does.
    QVERIFY(store()->isPasswordSet());
    QVERIFY(!store()->checkPassword(kPassword));
    QVERIFY(!store()->checkPassword(QString()));
}

void SettingsManagerLockTest::removePasswordDeletesFileAndResetsFlags_data()
{
    QTest::addColumn<QString>("lock"); // "password", "empty" or "none"
    QTest::newRow("password set") << "password";
    QTest::newRow("empty file") << "empty";
    QTest::newRow("no file") << "none";
}

void SettingsManagerLockTest::removePasswordDeletesFileAndResetsFlags()
{
    QFETCH(QString, lock);
    if (lock == QLatin1String("password")) {
        QVERIFY(store()->setPassword(kPassword));
    } else if (lock == QLatin1String("empty")) {
        QFile file(lockPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // All flags start as false, so a true one afterwards can only come from removePassword().
    store()->protectionFlags.fill(false);
    // Having no file to remove is a success too.
    QVERIFY(store()->removePassword());
    QVERIFY(!QFileInfo::exists(lockPath()));
    // With no file nothing changes; otherwise the flags are ready for the next password.
    for (bool flag : store()->protectionFlags) {
        QCOMPARE(flag, lock != QLatin1String("none"));
    }
}

void SettingsManagerLockTest::saveProtectionFlagsNeedsAPassword()
{
    // The refused save below leaves this change in memory, and setPassword() then writes it along
    // with the other flags.
    store()->protectionFlags[SM::SchedulerProtection] = false;
    QVERIFY(!store()->saveProtectionFlags());
    QVERIFY(!QFileInfo::exists(lockPath()));

    QVERIFY(store()->setPassword(kPassword));
    store()->protectionFlags[SM::EffectsProtection] = false;
    QVERIFY(store()->saveProtectionFlags());
    QSettings lock(lockPath(), QSettings::IniFormat);
    QCOMPARE(lock.value("Protection/effects").toBool(), false);
    QCOMPARE(lock.value("Protection/scheduler").toBool(), false);
    QCOMPARE(lock.value("Protection/mixer").toBool(), true);
    // Saving flags must leave the hash and salt in the same file intact.
    QVERIFY(store()->checkPassword(kPassword));
    QVERIFY(m_answerer->dialogs().isEmpty());
}

void SettingsManagerLockTest::unwritableFolderIsRefused()
{
    // Permission bits do not hold root back, so the refusal could not be provoked.
    if (RavixTest::isRoot()) {
        QSKIP("root writes into any folder; the run as an unprivileged user covers this");
    }
    // The folder can still be entered and listed, but no file can be created in it.
    QVERIFY(QFile::setPermissions(folder(), QFile::ReadOwner | QFile::ExeOwner));
    QVERIFY(!store()->checkPasswordFileWritable());
    // The store only refuses; the settings window that asked shows the box.
    QVERIFY(m_answerer->dialogs().isEmpty());
    QVERIFY(!store()->setPassword(kPassword));
    QVERIFY(!QFileInfo::exists(lockPath()));
    QVERIFY(!store()->isPasswordSet());
}

void SettingsManagerLockTest::loaderReadsProtectionFlags()
{
    // Gives loadFromFile() a settings file to read, so that it can return Success.
    QCOMPARE(store()->saveToFile(), SM::Success);
    {
        QSettings lock(lockPath(), QSettings::IniFormat);
        // Any non-empty hash makes the loader read the flags; no password is checked here.
        lock.setValue("Password/hash", QStringLiteral("00"));
        lock.setValue("Protection/settings", false);
        lock.setValue("Protection/mixer", false);
        // "Protection/effects" is missing and reads as protected.
        lock.setValue("Protection/scheduler", true);
    }
    store()->protectionFlags.fill(false);
    QCOMPARE(store()->loadFromFile(), SM::Success);
    for (int window = 0; window < SM::kProtectedWindowCount; ++window) {
        // The two windows written as false stay unprotected. The others, whether stored as true or
        // missing, must change from false to true.
        const bool expected = window != SM::SettingsWindowProtection && window != SM::MixerProtection;
        QCOMPARE(store()->protectionFlags.at(window), expected);
    }

    // An empty lock file leaves the flags as they are.
    QFile lockFile(lockPath());
    QVERIFY(lockFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    lockFile.close();
    store()->protectionFlags.fill(false);
    QCOMPARE(store()->loadFromFile(), SM::Success);
    for (bool flag : store()->protectionFlags) {
        QVERIFY(!flag);
    }
}

void SettingsManagerLockTest::loaderMakesTheLockOwnerOnly_data()
{
    QTest::addColumn<bool>("hasPassword");
    QTest::newRow("with a password") << true;
    QTest::newRow("empty") << false;
}

void SettingsManagerLockTest::loaderMakesTheLockOwnerOnly()
{
    // Was: a lock file others could read kept its mode at the start, unlike the settings file,
    // and its hash could be attacked offline by anyone on the machine.
    QFETCH(bool, hasPassword);
    QCOMPARE(store()->saveToFile(), SM::Success);
    if (hasPassword) {
        QVERIFY(store()->setPassword(kPassword));
    } else {
        QFile lockFile(lockPath());
        QVERIFY(lockFile.open(QIODevice::WriteOnly));
    }
    const QFile::Permissions everybody = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup
        | QFile::ReadOther | QFile::WriteOther;
    // The mode is loosened after the lock exists, because setPassword() itself leaves it at 0600.
    QVERIFY(QFile::setPermissions(lockPath(), everybody));
    // Proves the starting point; otherwise the 0600 check below could pass without the loader
    // doing anything.
    QCOMPARE(modeOf(lockPath()), 0666u);
    QCOMPARE(store()->loadFromFile(), SM::Success);
    QCOMPARE(modeOf(lockPath()), 0600u);
    // Tightening the mode must not alter the content: an empty lock stays unlocked and a set
    // password still works.
    QCOMPARE(store()->isPasswordSet(), hasPassword);
    if (hasPassword) {
        QVERIFY(store()->checkPassword(kPassword));
    }
}

RAVIX_TEST_MAIN(SettingsManagerLockTest)
#include "SettingsManagerLockTest.moc"
