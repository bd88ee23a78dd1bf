#include "FuzzSupport.h"

#include <cstdlib>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

QTemporaryDir* scratchFolder = nullptr;

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&)
{
}

} // namespace

namespace FuzzSupport {

void setUp()
{
    if (QCoreApplication::instance()) {
        return;
    }
    // Made before the application object, which reads the locations once. In memory where the
    // machine offers it: the settings store and the library sync their files on every write,
    // which on a disk held a target to a few dozen inputs a second.
    const QString memoryFolder = QStringLiteral("/dev/shm");
    const QString parent = QFileInfo(memoryFolder).isDir() && QFileInfo(memoryFolder).isWritable() ? memoryFolder
                                                                                                : QDir::tempPath();
    scratchFolder = new QTemporaryDir(parent + QStringLiteral("/ravix-fuzz-XXXXXX"));
    // libFuzzer ends a run through exit(), the replay driver by returning from main: either
    // way the folder goes with the process, which otherwise left one in memory per run.
    std::atexit([] {
        delete scratchFolder;
        scratchFolder = nullptr;
    });
    const QByteArray root = scratchFolder->path().toLocal8Bit();
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", "/home"},
        {"XDG_CONFIG_HOME", "/home/.config"},
        {"XDG_DATA_HOME", "/home/.local/share"},
        {"XDG_STATE_HOME", "/home/.local/state"},
        {"XDG_CACHE_HOME", "/home/.cache"},
        // The program's own temporary files too, such as the settings store's scratch copy.
        {"TMPDIR", "/tmp"},
    };
    for (const auto& [variable, folder] : folders) {
        const QByteArray path = root + folder;
        QDir().mkpath(QString::fromLocal8Bit(path));
        setenv(variable, path.constData(), 1);
    }
    setenv("TZ", "UTC", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (qgetenv("RAVIX_FUZZ_LOG") != "1") {
        qInstallMessageHandler(dropMessage);
    }
    static int argc = 1;
    static char name[] = "ravix-fuzz";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

QString scratchPath(const QString& name)
{
    setUp();
    const QString path = scratchFolder->filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    return path;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

Input::Input(const uint8_t* data, size_t size)
    : m_data(data)
    , m_size(size)
{
}

quint8 Input::takeByte()
{
    return m_position < m_size ? m_data[m_position++] : 0;
}

QByteArray Input::takeRest()
{
    const size_t position = m_position;
    m_position = m_size;
    return QByteArray(reinterpret_cast<const char*>(m_data) + position, qsizetype(m_size - position));
}

QList<QByteArray> Input::takePieces()
{
    QList<int> lengths;
    for (int count = takeByte() % 8; count > 0; --count) {
        lengths.append(takeByte() + 1);
    }
    const QByteArray rest = takeRest();
    if (lengths.isEmpty()) {
        return {rest};
    }
    QList<QByteArray> pieces;
    for (qsizetype position = 0, turn = 0; position < rest.size(); ++turn) {
        const qsizetype length = lengths.at(turn % lengths.size());
        pieces.append(rest.mid(position, length));
        position += length;
    }
    return pieces;
}

} // namespace FuzzSupport
