#pragma once

#include <optional>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringConverter>

#include "core/FileWatcher.h"
#include "metadata/SongSource.h"

// The song title from a text file that playout software keeps rewriting: the first line,
// the first two lines as artist and title, or the last line. The file is read again each
// time the watcher sees it change (time, size, or another file moved into its place); only
// a regular file is read. Bytes in any encoding become text (by their byte-order mark, else
// UTF-8, else Latin-1). GUI thread.
class SongFromFile : public SongSource
{
    Q_OBJECT

public:
    enum class ErrorCode : int {
        NoError = 0,
        // Also what a read records when the file cannot be opened.
        WatcherNotStarted = 1,
        // No path, or one the watcher refused.
        NoFileSpecified = 2,
    };

    explicit SongFromFile(QObject* parent = nullptr);
    ~SongFromFile() override;

    // Keeps the previous path when the watcher refuses the new one.
    ErrorCode setFilePath(const QString& path);
    // 0 first line, 1 first two lines (artist, title) through the output format, any other
    // value the last line.
    ErrorCode setReadMode(int mode);
    ErrorCode setOutputFormat(const QString& format);
    // Reads the file once at once, then on every change.
    ErrorCode start();
    ErrorCode stop();

    void processFile();
    QString decodeBytes(const QByteArray& data) const;

public slots:
    void onFileChanged(QString filePath);

private:
    QString readFirstLine(const QByteArray& data) const;
    QString readFirstTwoLines(const QByteArray& data) const;
    // False when the tail holds no line.
    bool readLastLine(QFile& file, QString* line) const;
    QString decodeWithFallback(const QByteArray& data, std::optional<QStringConverter::Encoding> encoding) const;

    FileWatcher watcher;
    QString filePath;
    int readMode = 0;
    QString outputFormat;
};
