#pragma once

#include <QDialog>

#include "core/LastError.h"

// The server manager, so far only as far as the main window needs it: the signal of a saved
// server list, the row to show and the Save button that is refused while live. Made once by
// the main window, hidden, with the main window as parent. GUI thread.
class ServerWindow : public QDialog, public LastError
{
    Q_OBJECT

public:
    explicit ServerWindow(QWidget* parent = nullptr);
    ~ServerWindow() override;

    // Selects that row of the server list; an index outside the list is recorded and
    // changes nothing.
    void selectServerSettings(int index);
    void setSaveButtonEnabled(bool enabled) { m_isSaveButtonEnabled = enabled; }

    // -1 until a row was selected.
    int selectedIndex() const { return m_selectedIndex; }
    bool isSaveButtonEnabled() const { return m_isSaveButtonEnabled; }

signals:
    // Emitted after the server list in the settings store was saved.
    void serverSettingsChangedSignal();

private:
    int m_selectedIndex = -1;
    bool m_isSaveButtonEnabled = true;
};
