#pragma once

#include <QDialog>
#include <QString>

class QDialogButtonBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QShowEvent;

namespace quolbex::ui {

// A message box with a detailed text behind "Show Details...", which fits the screen it opens on
// at any length of either text: its height is bounded by the screen's available area, both texts
// scroll inside it, and the user can resize it. It looks like the platform's message box (the
// text, then the buttons, then the details) without an icon, with an OK button. While the
// details are shown, its text is a second one, which leaves out what the details repeat.
class DetailsBox : public QDialog {
    Q_OBJECT

public:
    // `text` is shown while the details are hidden, `textBesideDetails` while they are shown.
    DetailsBox(QWidget *owner, const QString &caption, const QString &text, const QString &details,
               const QString &textBesideDetails);

    // The text shown now.
    QString text() const;
    QString detailedText() const;
    bool detailsShown() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void toggleDetails();
    // Sizes the box to show as much of its texts as it wants, no more than the screen's available
    // area holds, `width` wide (0: as wide as the text wants), and once shown keeps it, frame
    // included, inside that area.
    void fitToScreen(int width);
    // The width the box's text and buttons ask for, without the layout's sides, on a screen of
    // `available` room.
    int naturalWidth(const QRect &available, int scrollBar) const;
    // Moves the shown box into `available`, no further than it must.
    void keepWithin(const QRect &available);
    // The room the window's frame and title bar take around the box.
    QMargins frameMargins() const;

    QLabel *text_ = nullptr;
    QScrollArea *textArea_ = nullptr;
    QDialogButtonBox *buttons_ = nullptr;
    QPushButton *detailsButton_ = nullptr;
    QPlainTextEdit *details_ = nullptr;
    QString foldedText_;   // the text while the details are hidden
    QString unfoldedText_; // the text while they are shown
    QString detailsText_;  // the detailed text, one entry a line
    int detailsLines_;     // its number of lines
};

} // namespace quolbex::ui
