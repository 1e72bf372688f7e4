#pragma once

#include <QWidget>

class QKeyEvent;
class QLabel;
class QPushButton;

namespace quolbex::ui {

// frmAbout: the About window, a window of its own beside the main window (it has no owner, and
// the main window can cover it). It deletes itself when closed.
class AboutWindow : public QWidget {
    Q_OBJECT

public:
    explicit AboutWindow(QWidget *parent = nullptr);

    // cmdOK_Click: closes the window, by OK, Enter or Esc.
    void cmdOK_Click();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void createControls();

    QPushButton *cmdOK = nullptr;    // OK: the default and the cancel button
    QLabel *picIcon = nullptr;       // the banner picture
    QLabel *lblDisclaimer = nullptr; // the description under the banner
    QLabel *Label1 = nullptr;        // "URL:" and the contact web address
    QLabel *Label2 = nullptr;        // "e-amil: " and the contact e-mail address
    QWidget *Line1 = nullptr;        // the rule between banner and description
};

} // namespace quolbex::ui
