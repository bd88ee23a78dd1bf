#pragma once

#include <cstdint>
#include <functional>

#include <QDate>
#include <QIODevice>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVariant>
#include <Qt>

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QDoubleSpinBox;
class QFile;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSaveFile;
class QSlider;
class QSpinBox;
class QUrl;
class QStackedWidget;
class QWidget;
class SliderSpinBoxWidget;

// Declared in platform/MicrophonePermission.h: 0 Undetermined, 1 Granted, 2 Denied.
enum class MicrophonePermissionStatus : int;

// Stateless helpers shared by the windows and services of the whole program. Never
// instantiated. Each section lives in its own source file.
class Util
{
public:
    Util() = delete;

    // ---- Text and time (Util.cpp) ------------------------------------------------------
    // Called on the GUI thread. qStrftime refreshes the C library's time zone (tzset),
    // which is process-wide state.

    // Expands the format with the current local time through the C library's strftime.
    // The program's own placeholders ("%i", "%N") and the codes whose output depends on
    // the locale or does not suit a file name come out as the two characters themselves;
    // "%s" gives the seconds of the minute and "%h" the hour; "%%" is one "%". A null string
    // when the expansion is empty or longer than 1023 bytes.
    static QString qStrftime(QString format);
    // The text as a qStrftime format that expands to the text itself: a folder name taken
    // into a pattern ("Show %d") keeps its "%" instead of turning into the date.
    static QString escapeStrftime(QString text);

    // Drops zero-width and bidirectional formatting characters (as pasted paths often
    // carry), then trims white space at both ends.
    static QString removeInvisibleCharacters(QString text);
    // The first maxUnits UTF-16 units of text, one fewer where the cut would split a
    // surrogate pair: a lone half shows as a replacement character, or makes the encoded text
    // invalid.
    static QString leftWholeCharacters(const QString& text, qsizetype maxUnits);

    // Outside text in the log (a remote command, a song title) is cut after this many
    // characters.
    static constexpr int kLogTextLimit = 200;
    // Outside text as the log may carry it: control characters escaped (a line feed as
    // "\n"), cut after kLogTextLimit characters with "…", so a datagram or a title cannot
    // forge lines.
    static QString textForLog(const QString& text);

    static QString toForwardSlashes(QString path);

    // A stored interval in seconds as milliseconds. A value outside lowest..highest (only a
    // hand-edited file holds one) is taken at the nearer end and logged with its field, so the
    // product neither overflows nor reaches a timer negative.
    static int boundedSecondsToMs(const char* field, int seconds, int lowest, int highest);

    // Puts "https://" in front of an address without an http or https scheme; a null
    // string when the result is no valid URL (an empty address included).
    static QString normalizeURL(QString address);

    // The URL as it may go into the log or an error text: the password and every query
    // value become "****", while user, host, path and the parameter names stay, so a reader
    // still sees what was asked for. PrettyDecoded, like QUrl::toString().
    static QString maskedUrl(const QUrl& url);

    // "C4" for 60, "C-1" for 0; a number above 127 comes back in decimal.
    static QString midiNoteName(uint8_t note);

    // A plausibility test only: one "@", not at the end, with a "." somewhere after it.
    static bool isValidEmail(const QString& address);

    // True when every "%NAME%" in the text names one of the allowed (bare, case-sensitive)
    // names; a text without placeholders is valid.
    static bool validatePlaceholders(const QString& text, const QStringList& allowedNames);

    // ---- Widgets and windows (ui/UtilWindow.cpp) ---------------------------------------
    // GUI thread only. The quiet setters change a control with its signals blocked (an item
    // with its list widget's), so filling a form does not run the form's change handlers;
    // the previous blocking state is restored afterwards, and a null pointer does nothing.
    // The SliderSpinBoxWidget setter is built with the widgets library
    // (ui/widgets/UtilSliderSpinBox.cpp), so this library does not depend on it.

    static void setValueQuietly(QSpinBox* spinBox, int value);
    static void setValueQuietly(QDoubleSpinBox* spinBox, double value);
    static void setValueQuietly(SliderSpinBoxWidget* widget, double value);
    static void setValueQuietly(QSlider* slider, int value);
    static void setCheckedQuietly(QCheckBox* checkBox, bool checked);
    static void setCheckedQuietly(QRadioButton* radioButton, bool checked);
    static void setCheckedQuietly(QGroupBox* groupBox, bool checked);
    static void setCheckedQuietly(QPushButton* button, bool checked);
    static void setCheckStateQuietly(QCheckBox* checkBox, Qt::CheckState state);
    static void setCheckStateQuietly(QCheckBox* checkBox, bool checked);
    // Sets nothing, with a debug message, when the item belongs to no list widget.
    static void setCheckStateQuietly(QListWidgetItem* item, Qt::CheckState state);
    static void setCurrentIndexQuietly(QComboBox* comboBox, int index);
    static void setCurrentIndexQuietly(QStackedWidget* stackedWidget, int index);
    static void setCurrentRowQuietly(QListWidget* listWidget, int row);
    static void setTextQuietly(QLineEdit* lineEdit, const QString& text);
    // An item without a list widget gets the text all the same.
    static void setTextQuietly(QListWidgetItem* item, const QString& text);
    static void setPlainTextQuietly(QPlainTextEdit* textEdit, const QString& text);
    static void clearQuietly(QComboBox* comboBox);
    static void addItemQuietly(QComboBox* comboBox, const QString& text, const QVariant& userData);
    // The list widget takes the item over.
    static void addItemQuietly(QListWidget* listWidget, QListWidgetItem* item);
    static void addItemQuietly(QListWidget* listWidget, const QString& text);
    // An item without a list widget is deleted all the same.
    static void deleteItemQuietly(QListWidgetItem* item);
    static void clearQuietly(QListWidget* listWidget);
    // Runs action each time widget is shown: its window opened again, or its page brought up
    // in a stacked widget; before it paints. Nothing for a null widget or action.
    static void runWhenShown(QWidget* widget, std::function<void()> action);
    static void clearQuietly(QLineEdit* lineEdit);
    // An item without a list widget gets the flags all the same.
    static void setFlagsQuietly(QListWidgetItem* item, Qt::ItemFlags flags);
    static void setTimeQuietly(QDateTimeEdit* edit, QTime time);
    static void setDateQuietly(QDateTimeEdit* edit, QDate date);

    // A modal box with the caller's button and Cancel; the callback runs only for the
    // caller's button.
    static void singleButtonMessageBox(const QString& title, const QString& text, const QString& buttonText,
                                       const std::function<void()>& callback);
    // A modal box with one button per text; the callback gets the clicked button's text.
    // An empty list shows nothing.
    static void multiButtonMessageBox(const QString& title, const QString& text, const QStringList& buttonTexts,
                                      const std::function<void(QString)>& callback, QWidget* parent);

    // The one box for a settings file that could not be written: critical, "Error", the
    // caller's sentence, a blank line and the settings store's last error, as plain text with
    // one OK button. Modal; returns when it is closed.
    static void saveFailedMessageBox(QWidget* parent, const QString& text);
    // After a failed save of a list the managers replace as a whole (servers, encoders): puts
    // the copy taken before the save back into the store, so the store never holds a list the
    // file lacks, then shows the failed-save box with the list's sentence.
    template <typename Record>
    static void restoreAfterFailedSave(QList<Record>& storeList, const QList<Record>& savedList, QWidget* parent,
                                       const QString& text)
    {
        storeList = savedList;
        saveFailedMessageBox(parent, text);
    }

    // The geometry to store for a window: its normal geometry while maximised or full
    // screen; 1024x768 at the origin for a null window.
    static QRect getWindowGeometry(QWidget* window);
    // Applies a stored geometry; one that lies on no screen (a screen removed since, or a
    // corrupted file) is fitted into the primary screen's available area and centred.
    static void setWindowGeometry(QWidget* window, const QRect& geometry);
    // Gives every widget of the tree a pixel-sized font in place of a point-sized one.
    static void convertFontsToPixelSize(QWidget* root);

    // ---- Private file copies (UtilFiles.cpp) -------------------------------------------
    // Any thread. Exports of the settings and the log go through these: the copy is the
    // user's alone and never half-written.

    // Writes the bytes to a temporary file in path's folder, created for the user alone
    // (0600), and renames it over path once it is complete: a failure leaves a file already
    // at path as it was. False with the reason in errorText.
    static bool writePrivateFile(const QString& path, const QByteArray& bytes, QString* errorText = nullptr);
    // The same with the contents of the file at sourcePath, read in chunks.
    static bool copyToPrivateFile(const QString& sourcePath, const QString& path, QString* errorText = nullptr);
    // Renames a QSaveFile's complete temporary file over its target, or leaves the target as
    // it was: Qt 6.4's commit() misses a write that fails while it flushes its buffer (a full
    // disk), and would put an empty or cut file in the target's place. Every QSaveFile of the
    // program is committed through here. False with the file's error string telling why.
    static bool commitInFull(QSaveFile& file);
    // True when both paths lead to the same existing file, through links and "..".
    static bool isSameFile(const QString& path, const QString& otherPath);
    // Opens file on path for writing (created with newFileMode less the umask; appended to
    // with QIODevice::Append in mode, emptied otherwise; with QIODevice::NewOnly only when
    // nothing is at the name yet) when path is a regular file or a link to one. The open
    // does not wait: a FIFO at the name would hold the caller until a reader came, and a
    // FIFO or device is refused. False when it cannot be opened or is no regular
    // file; fileMode, when given, receives the opened file's mode bits.
    static bool openRegularFileToWrite(QFile& file, const QString& path, QIODevice::OpenMode mode,
                                       unsigned newFileMode, unsigned* fileMode = nullptr);
    // Opens file on path for reading when path is a regular file or a link to one, without
    // waiting: a named pipe at the name would hold the caller in open() until a writer came,
    // and a device such as /dev/zero would be read until memory ran out. False when it cannot
    // be opened or is no regular file; isOtherKind, when given, tells the second case.
    static bool openRegularFileToRead(QFile& file, const QString& path, bool* isOtherKind = nullptr);

    // ---- Microphone permission (platform/ui/UtilMicrophone.cpp) ------------------------
    // GUI thread only; the answers come from the platform's permission layer.

    static MicrophonePermissionStatus checkMicrophonePermission();
    // "Undetermined", "Granted" or "Denied"; "Unknown" for any other value.
    static QString microphonePermissionStatusText();
    // Asks the system and returns at once; a refusal shows a warning box, then opens the
    // system's privacy settings.
    static void requestMicrophonePermission();
    static void openMicrophonePrivacySettings();
};
