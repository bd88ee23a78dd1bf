#pragma once

#include <QObject>

class QMainWindow;

namespace Ui {
class MainWindow;
}

// The main window's form as the program shows it, and the tool bar's one layout rule: its
// buttons share the width the window gives the tool bar, and the window never gets narrower
// than the tool bar needs. Made with the window's form before the form is set up; until then
// the form has no tool bar and the rule does nothing. The window's child. GUI thread.
class WindowForm : public QObject
{
    Q_OBJECT

public:
    WindowForm(QMainWindow& window, Ui::MainWindow& form);

    // Right after the form is set up: pixel fonts, the loudness read-out's own background and
    // the tool bar measured with its style sheet applied.
    void setUp();
    // The run-time looks that replace what the form shows in the designer: no placeholder
    // pictures, a stretched station column, an empty recording path, no listener total.
    void applyLooks();
    // Measures the tool bar from scratch (every button back to its own size) and raises the
    // window's minimum width so the whole tool bar fits; never lowers it.
    void updateToolBarButtonWidths();
    // Spreads the tool bar's free width over its buttons, one pixel more for the first ones
    // where it does not divide evenly; without free width the buttons keep their own widths.
    void adjustToolBarLayout();

private:
    QMainWindow& m_window;
    Ui::MainWindow& m_form;
    // The tool bar's natural width at its last measurement; 0 until the first.
    int m_toolBarNaturalWidth = 0;
};
