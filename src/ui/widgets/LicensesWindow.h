#pragma once

#include <QDialog>
#include <QStringList>

namespace Ui {
class LicensesWindow;
}

// The page of open-source components this build links or embeds, grouped by licence, with
// where each one's source lives. Created once by the main window and only hidden when closed.
// GUI thread.
class LicensesWindow : public QDialog
{
    Q_OBJECT

public:
    explicit LicensesWindow(QWidget* parent = nullptr);
    ~LicensesWindow() override;

    // The component names the page lists, in page order.
    static QStringList componentNames();

private slots:
    void on_closeButton_clicked();

private:
    Ui::LicensesWindow* ui = nullptr;
};
