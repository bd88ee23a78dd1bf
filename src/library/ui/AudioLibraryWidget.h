#pragma once

#include <QWidget>

class LibraryItemDelegate;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace Ui {
class AudioLibraryWidget;
}

// The content of the player window's library dock: a search field, the library table and a
// bar of library actions with the statistics line. A view only: the player window fills,
// filters and sorts the table, acts on the buttons and drags the rows, reaching the widgets
// through the accessors. The panel turns Delete and Backspace on the table into a click on
// its remove button. GUI thread; owned by the player window.
class AudioLibraryWidget : public QWidget
{
    Q_OBJECT

public:
    explicit AudioLibraryWidget(QWidget* parent = nullptr);
    ~AudioLibraryWidget() override;

    QTableWidget* getLibraryTable() const;
    QLineEdit* getFilterLineEdit() const;
    QPushButton* getLibraryMenuButton() const;
    QPushButton* getSelectAllButton() const;
    QPushButton* getDeselectAllButton() const;
    QPushButton* getAddToShowButton() const;
    QPushButton* getRemoveSelectedButton() const;
    QLabel* getLibraryStatsLabel() const;
    LibraryItemDelegate* getItemDelegate() const;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Ui::AudioLibraryWidget* ui = nullptr;
    LibraryItemDelegate* m_itemDelegate = nullptr;
};
