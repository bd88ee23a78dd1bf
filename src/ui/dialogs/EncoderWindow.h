#pragma once

#include <QDialog>
#include <QList>

#include "core/LastError.h"
#include "core/SettingsManager.h"

class EncoderWindowProbe;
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

    // Selects that row of the encoder list; an index outside the list is recorded and
    // changes nothing.
    void selectEncoderSettings(int index);
    // The main window refuses saving while a station is live or the recording runs.
    void setSaveButtonEnabled(bool enabled);

    // -1 until a row was selected.
    int selectedIndex() const { return m_selectedIndex; }
    bool isSaveButtonEnabled() const;

signals:
    // Emitted after the encoder list in the settings store was saved.
    void encoderSettingsChangedSignal();

private slots:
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

    // The codec pages (EncoderWindowCodecPages.cpp), all on the record at currentEncoderRow.
    // Refills the rate combos from trial encoders and puts every page to its defaults.
    void resetCodecWidgets();
    // Shows the record: title, codec button and page, and that page's widgets.
    void setCodecWidgets();
    // Stores the visible page into the record, which takes that page's codec.
    void readCodecWidgets();
    // False, after an error box, when a checked filter or bandwidth of the visible page could
    // not be used.
    bool validateCodecWidgets();
    bool isCurrentRowValid(const char* prettyFunction);
    void applyMp3FilterRule();
    void applyVorbisModeRule(int mode);

    Ui::EncoderWindow* ui = nullptr;
    SettingsManager* settingsManager = nullptr;
    // Row i of encoderListWidget shows element i.
    QList<SettingsManager::EncoderSettings> encoderSettingsList;
    int currentEncoderRow = 0;
    bool cancelOnClose = true;
    int m_selectedIndex = -1;
};
