#pragma once

#include "engine/copy_job.h"
#include "ui/folder_picker.h"
#include "ui/job_presentation.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include <array>

class QCloseEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace quolbex::ui {

class AboutWindow;
class Frame;
class ProgressBar;
class StatusBar;

// Form1: the main window. Its fields are the copy job's settings, read by the job whenever it
// needs them; the status bar and its embedded progress bar report the job.
class Form1 : public QWidget, public JobPresentation {
    Q_OBJECT

public:
    explicit Form1(QWidget *parent = nullptr);
    ~Form1() override;

    // Replaces the folder picker of the two Browse buttons (tests stand in for the user with it).
    void setFolderPicker(FolderPicker picker);

    // The event handlers, named after their control and event.
    void Command1_Click(); // Browse: pick the source folder into Text1
    void Command2_Click(); // Browse: pick the destination folder into Text2
    void Command3_Click(); // Copy: run the copy job on the fields
    void Command4_Click(); // Exit: end the program at once
    void Command5_Click(); // About: show the one About window
    void Option1_Click();  // rename mode: enable the renaming fields
    void Option2_Click();  // keep-name mode: disable them
    void Text3_Change();   // prefix edited: update the example
    void Text4_Change();   // digit count edited: update the example
    void Text5_Change();   // start number edited: update the example

    // JobWindow and JobPresentation: what the copy job reads, and how its reports are shown.
    std::string sourceFolder() override;
    std::string destinationFolder() override;
    std::string extensionText() override;
    std::string minimumSizeText() override;
    std::string digitsText() override;
    std::string prefixText() override;
    std::string startText() override;
    bool keepNames() override;
    void showMessage(const std::string &text) override;
    void showMessageWithDetails(const ListMessage &message) override;
    void setStatusText(const std::string &text) override;
    void setProgressRange(std::int64_t maximum) override;
    void setProgressValue(std::int64_t value) override;
    void attachProgressBar(int panelIndex, int marginTwips) override;
    void setBarColor(std::uint32_t colorRef) override;
    void yield() override;
    void keepAlive() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void createTitleAndFolders();
    void createExtensionsAndSize();
    void createNamingFrame();
    void createButtons();
    void createStatusBar();
    void setTabOrderOfControls();
    void connectHandlers();

    void Form_Load();   // appends the status bar's panels 2 to 4
    void Form_Unload(); // gives the progress bar back to its former parent
    // AttachProgressBar: moves `bar` into panel `panelIndex` of `statusBar`, `margin` twips in
    // from the panel's sides and the bar's top (a few twips: the bar's extents are worked out
    // in int); does nothing once the bar is embedded.
    void AttachProgressBar(ProgressBar *bar, StatusBar *statusBar, int panelIndex, int margin);

    // Label1, Label2, Label3, Text3, Text4, Text5, in the order the options switch them.
    std::array<QWidget *, 6> renamingControls() const;
    void browseInto(QLineEdit *field);
    void updateExample();
    void processEventsAtMostEveryFrame(bool userInput);

    QLabel *Label8 = nullptr;            // the title across the top
    QLabel *Label6 = nullptr;            // "Source folder:"
    QLineEdit *Text1 = nullptr;          // source folder path
    QLabel *Label7 = nullptr;            // "Destination folder:"
    QLineEdit *Text2 = nullptr;          // destination folder path
    QLabel *Label9 = nullptr;            // "Extensions:"
    QPlainTextEdit *Text7 = nullptr;     // extension list, entries closed by ";"
    QLabel *Label4 = nullptr;            // "File size at least:"
    QLineEdit *Text6 = nullptr;          // minimum file size in bytes
    QLabel *Label5 = nullptr;            // "bytes"
    Frame *Frame1 = nullptr;             // "Name:", the naming options
    QRadioButton *Option1 = nullptr;     // rename mode
    QLabel *Label1 = nullptr;            // "Name:"
    QLineEdit *Text3 = nullptr;          // name prefix
    QLabel *Label2 = nullptr;            // "Nr. digits:"
    QLineEdit *Text4 = nullptr;          // number of digits, at most two characters
    QLabel *Label3 = nullptr;            // "Start:"
    QLineEdit *Text5 = nullptr;          // first sequence number
    QLabel *Label10 = nullptr;           // example of the first target name
    QRadioButton *Option2 = nullptr;     // keep-name mode
    QPushButton *Command1 = nullptr;     // Browse for the source folder
    QPushButton *Command2 = nullptr;     // Browse for the destination folder
    QPushButton *Command3 = nullptr;     // Copy
    QPushButton *Command5 = nullptr;     // About
    QPushButton *Command4 = nullptr;     // Exit
    StatusBar *StatusBar1 = nullptr;     // status texts and, in panel 2, the progress bar
    ProgressBar *ProgressBar1 = nullptr; // bytes copied against bytes measured

    QPointer<QWidget> prevParent; // prevParent: the bar's parent before it was embedded

    CopyJob job_;
    FolderPicker folderPicker_;
    QPointer<AboutWindow> about_;
    QElapsedTimer sinceEvents_; // since the job last let the window process its events
    std::string minimumSize_;   // Text6's text
    std::string digits_;        // Text4's text
};

} // namespace quolbex::ui
