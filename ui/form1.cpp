#include "ui/form1.h"

#include "engine/defaults.h"
#include "engine/naming/copy_name.h"
#include "engine/naming/number_text.h"
#include "ui/about_window.h"
#include "ui/appearance.h"
#include "ui/folder_drop.h"
#include "ui/frame.h"
#include "ui/frame_overlay.h"
#include "ui/message_box.h"
#include "ui/progress_bar.h"
#include "ui/status_bar.h"
#include "ui/twips.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <utility>

namespace quolbex::ui {

namespace {

constexpr double kRegular = 8.25; // the house font's point size
// The Browse buttons' instruction; the same text for both fields.
const char *const kPickerInstruction = "Select your Windows\\System\\ directory";
// The job lets the window process its events at most this often, so that a job of many small
// files is not slowed down by painting.
constexpr qint64 kEventIntervalMs = 16;

QLabel *createLabel(QWidget *parent, const char *name, const QString &text, const QRect &geometry,
                    Qt::Alignment alignment = Qt::AlignLeft) {
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    label->setAlignment(alignment | Qt::AlignTop);
    label->setFont(houseFont(kRegular));
    return label;
}

QLineEdit *createTextBox(QWidget *parent, const char *name, const QString &text,
                         const QRect &geometry) {
    auto *box = new QLineEdit(text, parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setGeometry(geometry);
    box->setFont(houseFont(kRegular));
    return box;
}

QPushButton *createButton(QWidget *parent, const char *name, const QString &caption,
                          const QRect &geometry, bool bold = false) {
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    button->setFont(houseFont(kRegular, bold));
    // The window has no default button: Enter presses nothing.
    button->setAutoDefault(false);
    return button;
}

QRadioButton *createOption(QWidget *parent, const char *name, const QString &caption,
                           const QRect &geometry) {
    auto *option = new QRadioButton(caption, parent);
    option->setObjectName(QString::fromLatin1(name));
    option->setGeometry(geometry);
    option->setFont(houseFont(kRegular));
    setBackgroundColor(option, SystemColor::MenuBackground);
    setTextColor(option, SystemColor::WindowText);
    return option;
}

// The two options are one tab stop, taken by the selected one.
void takeTabStopWhenSelected(QRadioButton *option, bool selected) {
    option->setFocusPolicy(selected ? Qt::StrongFocus : Qt::ClickFocus);
}

std::string toStd(const QString &text) {
    return text.toStdString();
}

} // namespace

Form1::Form1(QWidget *parent)
    // A fixed size, and on Windows a thin frame that offers no resizing or maximizing.
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      job_(*this), folderPicker_(&pickFolderWithDialog) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Quolbex"));
    setFixedSize(twipsToPixels(8730), twipsToPixels(4605));

    createTitleAndFolders();
    createExtensionsAndSize();
    createNamingFrame();
    createButtons();
    createStatusBar();
    setTabOrderOfControls();
    connectHandlers();
    // The other fields take no dragged files or folders: their URLs are no text for them.
    for (QWidget *field :
         std::initializer_list<QWidget *>{Text3, Text4, Text5, Text6, Text7->viewport()}) {
        new UrlDropRefusal(field);
    }
    Text1->setFocus();

    Form_Load();
}

Form1::~Form1() = default;

void Form1::setFolderPicker(FolderPicker picker) {
    folderPicker_ = std::move(picker);
}

void Form1::createTitleAndFolders() {
    Label8 = createLabel(this, "Label8", QStringLiteral("QUOLBEX"), twipsRect(60, 135, 8625, 300),
                         Qt::AlignHCenter);
    Label8->setFont(houseFont(12, true));
    // The title-bar colour on the window's background, which shows through behind it; lightened
    // or darkened as far as it must be to stay readable, as the example below is.
    setReadableTextColor(Label8, SystemColor::ActiveTitleBar, this);

    Label6 = createLabel(this, "Label6", QStringLiteral("Source folder:"),
                         twipsRect(105, 345, 2070, 210));
    Text1 = createTextBox(this, "Text1", QString(), twipsRect(120, 540, 6885, 345));
    Label7 = createLabel(this, "Label7", QStringLiteral("Destination folder:"),
                         twipsRect(105, 945, 1950, 210));
    Text2 = createTextBox(this, "Text2", QString(), twipsRect(120, 1140, 6885, 345));
    // A folder dragged onto a folder field from a file manager names that folder.
    new FolderDrop(Text1);
    new FolderDrop(Text2);
}

void Form1::createExtensionsAndSize() {
    Label9 =
        createLabel(this, "Label9", QStringLiteral("Extensions:"), twipsRect(105, 1725, 1275, 210));

    Text7 = new QPlainTextEdit(this);
    Text7->setObjectName(QStringLiteral("Text7"));
    Text7->setGeometry(twipsRect(120, 1920, 3510, 1365));
    Text7->setFont(houseFont(kRegular));
    Text7->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Text7->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves on to the next control; Enter starts a new line.
    Text7->setTabChangesFocus(true);
    Text7->setPlainText(QString::fromUtf8(defaults::kExtensions) + QLatin1Char('\n'));
    // Its scroll bar and text area would cover parts of its border at a fractional scale.
    new FrameOverlay(Text7);

    Label4 = createLabel(this, "Label4", QStringLiteral("File size at least:"),
                         twipsRect(2370, 3945, 2280, 270), Qt::AlignRight);
    Text6 = createTextBox(this, "Text6", QString::fromUtf8(defaults::kMinimumSize),
                          twipsRect(4650, 3930, 1425, 285));
    Text6->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label5 = createLabel(this, "Label5", QStringLiteral("bytes"), twipsRect(6090, 3960, 465, 240));
}

void Form1::createNamingFrame() {
    // The frame's caption keeps the default dialog font; its controls carry the house font.
    Frame1 = new Frame(QStringLiteral("Name:"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(twipsRect(3855, 1740, 2805, 2145));
    setBackgroundColor(Frame1, SystemColor::MenuBackground);
    setTextColor(Frame1, SystemColor::WindowText);

    Text3 = createTextBox(Frame1, "Text3", QString::fromUtf8(defaults::kPrefix),
                          twipsRect(1200, 540, 1425, 255));
    Label1 = createLabel(Frame1, "Label1", QStringLiteral("Name:"), twipsRect(390, 540, 810, 270),
                         Qt::AlignRight);
    Text4 = createTextBox(Frame1, "Text4", QString::fromUtf8(defaults::kDigits),
                          twipsRect(1200, 810, 1425, 285));
    Text4->setMaxLength(2);
    Label2 = createLabel(Frame1, "Label2", QStringLiteral("Nr. digits:"),
                         twipsRect(240, 810, 960, 270), Qt::AlignRight);
    Text5 = createTextBox(Frame1, "Text5", QString::fromUtf8(defaults::kStart),
                          twipsRect(1200, 1110, 1425, 285));
    Label3 = createLabel(Frame1, "Label3", QStringLiteral("Start:"), twipsRect(420, 1110, 780, 270),
                         Qt::AlignRight);

    Option1 = createOption(Frame1, "Option1", QStringLiteral("Modify the name"),
                           twipsRect(135, 285, 2580, 255));
    Option1->setChecked(true);
    Option2 = createOption(Frame1, "Option2", QStringLiteral("Leave the same name"),
                           twipsRect(135, 1725, 2445, 225));
    Option2->setToolTip(QStringLiteral("If you select to leave the same name of the files the "
                                       "files with identical names will be overwritten!"));
    takeTabStopWhenSelected(Option1, true);
    takeTabStopWhenSelected(Option2, false);

    // Shows the name the first copy of a job would get with the initial fields.
    Label10 = createLabel(Frame1, "Label10", QStringLiteral("ex: Nume000001.xxx"),
                          twipsRect(150, 1395, 2490, 210), Qt::AlignHCenter);
    Label10->setFont(houseFont(6.75));
    // The workspace grey on the frame's background; darkened or lightened as far as it must be
    // to stay readable (on a dark palette the grey is nearly the frame's own colour).
    setReadableTextColor(Label10, SystemColor::AppWorkspace, SystemColor::MenuBackground,
                         SystemColor::WindowText);
}

void Form1::createButtons() {
    Command1 =
        createButton(this, "Command1", QStringLiteral("Browse"), twipsRect(7095, 540, 1560, 360));
    Command2 =
        createButton(this, "Command2", QStringLiteral("Browse"), twipsRect(7095, 1140, 1560, 360));
    Command3 = createButton(this, "Command3", QStringLiteral("Copy"),
                            twipsRect(7095, 1815, 1560, 360), true);
    Command5 = createButton(this, "Command5", QStringLiteral("About"),
                            twipsRect(7095, 3450, 1560, 360), true);
    Command4 =
        createButton(this, "Command4", QStringLiteral("Exit"), twipsRect(7095, 3870, 1560, 360));
}

void Form1::createStatusBar() {
    StatusBar1 = new StatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setGeometry(twipsRect(0, 4320, 8730, 285));
    StatusBar1->setFont(statusBarFont());
    StatusBar::Panel status;
    status.widthTwips = 2940;
    status.minWidthTwips = 2940;
    StatusBar1->addPanel(status);

    // Hidden at its place until the first job embeds it in the status bar.
    ProgressBar1 = new ProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(twipsRect(6570, 15, 1440, 225));
    ProgressBar1->hide();
}

void Form1::setTabOrderOfControls() {
    // Labels, the frame and the status bar take no focus; the options share one tab stop.
    QWidget *const order[] = {Text1, Command1, Text2, Command2, Command3, Command4, Text6,
                              Text7, Command5, Text3, Text4,    Text5,    Option1,  Option2};
    for (std::size_t i = 1; i < std::size(order); ++i) {
        QWidget::setTabOrder(order[i - 1], order[i]);
    }
}

void Form1::connectHandlers() {
    connect(Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &Form1::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &Form1::Command3_Click);
    connect(Command4, &QPushButton::clicked, this, &Form1::Command4_Click);
    connect(Command5, &QPushButton::clicked, this, &Form1::Command5_Click);
    connect(Option1, &QRadioButton::toggled, this, [this](bool selected) {
        takeTabStopWhenSelected(Option1, selected);
        if (selected) {
            Option1_Click();
        }
    });
    connect(Option2, &QRadioButton::toggled, this, [this](bool selected) {
        takeTabStopWhenSelected(Option2, selected);
        if (selected) {
            Option2_Click();
        }
    });
    connect(Text3, &QLineEdit::textChanged, this, &Form1::Text3_Change);
    connect(Text4, &QLineEdit::textChanged, this, &Form1::Text4_Change);
    connect(Text5, &QLineEdit::textChanged, this, &Form1::Text5_Change);

    // The job reads these two for every file: it gets the texts kept here, up to date with
    // every change, instead of converting the fields' texts each time.
    // Each takes the field's text as it is then, also when a handler changed it meanwhile.
    const auto keepMinimumSize = [this] { minimumSize_ = toStd(Text6->text()); };
    const auto keepDigits = [this] { digits_ = toStd(Text4->text()); };
    keepMinimumSize();
    keepDigits();
    connect(Text6, &QLineEdit::textChanged, this, keepMinimumSize);
    connect(Text4, &QLineEdit::textChanged, this, keepDigits);
}

void Form1::Form_Load() {
    for (int added = 1; added <= 3; ++added) {
        StatusBar::Panel panel;
        panel.alignment = Qt::AlignLeft;
        panel.widthTwips = 4800;
        panel.bevel = StatusBar::Bevel::Inset;
        if (added == 3) {
            panel.autoSize = StatusBar::AutoSize::Spring;
        }
        if (added == 1) {
            panel.text = QStringLiteral("0%");
        }
        StatusBar1->addPanel(panel);
    }
}

void Form1::Form_Unload() {
    if (prevParent) {
        const bool visible = ProgressBar1->isVisible();
        ProgressBar1->setParent(prevParent);
        ProgressBar1->setVisible(visible);
    }
}

void Form1::AttachProgressBar(ProgressBar *bar, StatusBar *statusBar, int panelIndex, int margin) {
    if (prevParent) {
        return;
    }
    prevParent = bar->parentWidget();
    bar->setParent(statusBar);
    bar->hide();
    bar->setFlat(true);

    // In twips, relative to the status bar. Its extents are a widget's size in twips (at most
    // 16777215 pixels, 15 twips each), far inside the int range, and so is the margin of a few
    // twips the job asks for.
    const int left = statusBar->panelLeftTwips(panelIndex) + margin;
    const int width = statusBar->panelWidthTwips(panelIndex) - 2 * margin;
    const int height = statusBar->height() * kTwipsPerPixel - margin;
    bar->setGeometry(twipsToPixels(left), twipsToPixels(margin), std::max(twipsToPixels(width), 0),
                     std::max(twipsToPixels(height), 0));
    bar->show();
    bar->raise();
    statusBar->setPanelAutoSize(panelIndex, StatusBar::AutoSize::None);
}

void Form1::closeEvent(QCloseEvent *event) {
    // A job running under this close stops at its next yield, abandoning the file in progress.
    if (job_.isRunning()) {
        job_.stop();
    }
    Form_Unload();
    event->accept();
}

void Form1::Command1_Click() {
    browseInto(Text1);
}

void Form1::Command2_Click() {
    browseInto(Text2);
}

void Form1::browseInto(QLineEdit *field) {
    field->clear();
    // Whatever goes wrong in the picker leaves the field as it is now: empty.
    try {
        if (const std::optional<QString> path =
                folderPicker_(this, QString::fromLatin1(kPickerInstruction))) {
            field->setText(*path);
        }
    } catch (...) {
    }
}

void Form1::Command3_Click() {
    sinceEvents_.invalidate();
    // A click while a job runs (inside one of its yields) is ignored by the job itself.
    if (job_.run().end == JobEnd::OutOfMemory)
        jobAbandoned();
}

void Form1::Command4_Click() {
    // Ending at once, inside a job's yield included: no handler runs after this. The copies the
    // job completed get their names once they are on the disk, and the copy in progress must not
    // leave its temporary behind.
    if (job_.isRunning()) {
        job_.nameCompletedCopies();
        job_.discardTemporary();
    }
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
}

void Form1::Command5_Click() {
    if (!about_) {
        about_ = new AboutWindow();
    }
    // An About window already open may lie behind the main window or be minimized: it comes
    // back in front, with the focus.
    about_->setWindowState(about_->windowState() & ~Qt::WindowMinimized);
    about_->show();
    about_->raise();
    about_->activateWindow();
}

std::array<QWidget *, 6> Form1::renamingControls() const {
    return {Label1, Label2, Label3, Text3, Text4, Text5};
}

void Form1::Option1_Click() {
    for (QWidget *control : renamingControls()) {
        control->setEnabled(true);
    }
}

void Form1::Option2_Click() {
    for (QWidget *control : renamingControls()) {
        control->setEnabled(false);
    }
}

void Form1::Text3_Change() {
    updateExample();
}

void Form1::Text4_Change() {
    updateExample();
}

void Form1::Text5_Change() {
    updateExample();
}

void Form1::updateExample() {
    const std::string start = toStd(Text5->text());
    const std::string digits = toStd(Text4->text());
    const std::string prefix = toStd(Text3->text());
    const auto count = parseDigits(digits);
    const auto first = parseStartNumber(start);
    // Text that does not read as a number yet (an emptied field, a sign alone) shows as "?";
    // "xxx" stands where the copy's extension goes.
    const std::string example = count && first ? composeCopyName(prefix, *first, *count, "xxx")
                                               : composeCopyName(prefix, "?", "xxx");
    Label10->setText(QStringLiteral("ex: ") + QString::fromStdString(example));
}

std::string Form1::sourceFolder() {
    return toStd(Text1->text());
}

std::string Form1::destinationFolder() {
    return toStd(Text2->text());
}

std::string Form1::extensionText() {
    return toStd(Text7->toPlainText());
}

std::string Form1::minimumSizeText() {
    return minimumSize_;
}

std::string Form1::digitsText() {
    return digits_;
}

std::string Form1::prefixText() {
    return toStd(Text3->text());
}

std::string Form1::startText() {
    return toStd(Text5->text());
}

bool Form1::keepNames() {
    return Option2->isChecked();
}

void Form1::showMessage(const std::string &text) {
    MessageBox::show(this, QString::fromStdString(text));
}

void Form1::showMessageWithDetails(const ListMessage &message) {
    MessageBox::show(this, QString::fromStdString(message.foldedText()),
                     QString::fromStdString(message.details),
                     QString::fromStdString(message.unfoldedText()));
}

void Form1::setStatusText(const std::string &text) {
    StatusBar1->setPanelText(1, QString::fromStdString(text));
    // Painted at once: the measuring pass that follows may take long and takes no input.
    StatusBar1->repaint();
}

void Form1::setProgressRange(std::int64_t maximum) {
    ProgressBar1->setByteRange(maximum);
}

void Form1::setProgressValue(std::int64_t value) {
    ProgressBar1->setByteValue(value);
}

void Form1::attachProgressBar(int panelIndex, int marginTwips) {
    AttachProgressBar(ProgressBar1, StatusBar1, panelIndex, marginTwips);
}

void Form1::setBarColor(std::uint32_t colorRef) {
    ProgressBar1->setBarColor(QColor(static_cast<int>(colorRef & 0xffU),
                                     static_cast<int>((colorRef >> 8) & 0xffU),
                                     static_cast<int>((colorRef >> 16) & 0xffU)));
}

void Form1::yield() {
    processEventsAtMostEveryFrame(true);
}

void Form1::keepAlive() {
    processEventsAtMostEveryFrame(false);
}

void Form1::processEventsAtMostEveryFrame(bool userInput) {
    if (sinceEvents_.isValid() && sinceEvents_.elapsed() < kEventIntervalMs) {
        return;
    }
    QCoreApplication::processEvents(userInput ? QEventLoop::AllEvents
                                              : QEventLoop::ExcludeUserInputEvents);
    sinceEvents_.start();
}

} // namespace quolbex::ui
