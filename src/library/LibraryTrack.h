#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// One row of the library's tracks table with its tag names: a snapshot taken at the query,
// which does not follow later changes. A uid of 0 stands for no track.
struct LibraryTrack {
    int uid = 0;
    QString fileName;
    QString sourcePath;
    // Lower-cased suffix of the source; part of the stored audio file's name.
    QString extension;
    QString title;
    QString artist;
    QString album;
    double duration = 0.0; // seconds
    bool hasCover = false;
    QString coverExtension;
    double volume = 1.0;
    // UTC, ISO 8601 to the second with "Z".
    QString dateAdded;
    qint64 fileSize = 0; // bytes
    int sampleRate = 0;  // Hz
    int channels = 0;
    int bitDepth = 0;
    QString codec;
    // Lower-case hexadecimal SHA-256 of the imported content (the duplicate key) and of the
    // stored copy (which names the stored files); equal for every track this program stores.
    QString sourceHash;
    QString fileHash;
    QString comment;
    // Sorted without regard to case.
    QStringList tags;
    double silenceStartEnd = 0.0; // seconds at which the leading silence ends
    double silenceEndStart = 0.0; // seconds at which the trailing silence starts
};
