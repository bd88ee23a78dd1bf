#pragma once

#include <QDialog>
#include <QList>
#include <QModelIndex>

#include "core/EncoderCodec.h"
#include "core/LastError.h"
#include "core/SettingsManager.h"

class EncoderWindowProbe;
class QCloseEvent;
class QListWidgetItem;
namespace Ui {
class EncoderWindow;
}

// The "RAVIX Encoder Manager" dialog: the named encoders that stations and the recording use,
// each shown with every parameter of its codec on one page of the codec stack. It edits a
// working copy of the settings store's encoder list; the rate combos are filled from trial
// encoders of the real codec libraries each time an encoder is shown, so they offer exactly
// what this machine can encode. Made once by the main window, with it as parent. GUI thread.
class EncoderWindow : public QDialog, public LastError
{
    Q_OBJECT

public:
    explicit EncoderWindow(QWidget* parent = nullptr);
    ~EncoderWindow() override;

    // Shows that row of the working copy without storing the pages first; an index outside
    // the list is recorded and changes nothing.
    void selectEncoderSettings(int index);
    // The main window refuses saving while a station is live or the recording runs; the
    // working copy can still be edited and dropped.
    void setSaveButtonEnabled(bool enabled);
    bool isSaveButtonEnabled() const;

    // Escape lands here without a close event: it drops the edits like Cancel.
    void reject() override;

signals:
    // Emitted after the encoder list in the settings store was saved.
    void encoderSettingsChangedSignal();

protected:
    // Closing without Save or Cancel drops the working copy as Cancel does.
    void closeEvent(QCloseEvent* event) override;

private slots:
    // The list (EncoderWindowList.cpp).
    void on_addEncoderButton_clicked();
    void on_duplicateEncoderButton_clicked();
    void on_deleteEncoderButton_clicked();
    void on_encoderListWidget_itemChanged(QListWidgetItem* item);
    void on_encoderListWidget_currentRowChanged(int newEncoderRow);
    // Connected to the list model by hand: a drop moves one row.
    void encoderListWidgetRowsMoved(const QModelIndex& parent, int start, int end, const QModelIndex& destination,
                                    int row);
    void on_sortAZButton_clicked();
    void on_sortZAButton_clicked();
    void on_restoreDefaultEncodersButton_clicked();
    void on_saveButton_clicked();
    void on_cancelButton_clicked();
    // The trial encoder of the visible page (EncoderWindowValidation.cpp).
    void on_validateSettingsButton_clicked();

    // The codec pages (EncoderWindowCodecPages.cpp).
    // Connected by name when the form is set up: the names must match letter for letter.
    void on_codecRadioButtonGroup_idPressed(int buttonID);
    void on_mp3LowPassFrequencyCheckBox_stateChanged(int state);
    void on_mp3LowPassWidthCheckBox_stateChanged(int state);
    void on_mp3HighPassFrequencyCheckBox_stateChanged(int state);
    void on_mp3HighPassWidthCheckBox_stateChanged(int state);
    void on_aacEnableManualBandwidthCheckbox_stateChanged(int state);
    void on_vorbisEncodingModeComboBox_currentIndexChanged(int index);

private:
    // The tests and the benchmark drive the page operations directly.
    friend class EncoderWindowProbe;

    void fillEncoderListWidget();
    void selectEncoderRow(int row);
    // A name no element of the working copy has: the name itself, else its base with the
    // first free number from 2.
    QString validateEncoderName(const QString& name);
    // True, after an error box, when a saved station or the recording uses the encoder.
    bool isEncoderInUse(const QString& encoderName);
    bool hasCurrentRecord() const;
    void appendEncoder(const SettingsManager::EncoderSettings& record);
    void sortEncoders(bool isAscending);

    // The codec pages (EncoderWindowCodecPages.cpp), all on the record at currentEncoderRow.
    // Refills the rate combos from trial encoders and puts every page to its defaults.
    void resetCodecWidgets();
    // Shows the record: title, codec button and page, and that page's widgets.
    void setCodecWidgets();
    // Stores the visible page into the record, which takes that page's codec.
    void readCodecWidgets();
    // The same into the given record; false, after recording it, when no page is checked.
    bool readCodecPage(SettingsManager::EncoderSettings& record);
    // False, after an error box, when a checked filter or bandwidth of the visible page could
    // not be used.
    bool validateCodecWidgets();
    // The validation's report on the visible page (EncoderWindowValidation.cpp); false after
    // a box that says why there is none. Stores nothing.
    bool composeValidationReport(QString& text);
    bool isCurrentRowValid(const char* prettyFunction);
    // The codec of a page, for a checked button id (0..5).
    static EncoderCodec codecOfPage(int buttonId);
    void applyMp3FilterRule();
    void applyVorbisModeRule(int mode);

    Ui::EncoderWindow* ui = nullptr;
    SettingsManager* settingsManager = nullptr;
    // Row i of encoderListWidget shows element i.
    QList<SettingsManager::EncoderSettings> encoderSettingsList;
    int currentEncoderRow = 0;
    bool cancelOnClose = true;
};
