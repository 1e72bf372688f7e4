/*
 * Builds a fixed-size window from absolutely placed child widgets. The constructor registers the
 * image resource before createControls() loads the picture, and gives cmdOK the focus only once it
 * exists. Enter and Esc are turned into a click of that button, so keyboard and mouse share one
 * path through cmdOK_Click() to close().
 */
#include "ui/about_window.h"

#include "ui/appearance.h"
#include "ui/twips.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#ifndef QUOLBEX_CONTACT_URL
// A build may define its own value, which must be a quoted literal because QStringLiteral takes it
// below.
#define QUOLBEX_CONTACT_URL "https://example.org/quolbex"
#endif
#ifndef QUOLBEX_CONTACT_EMAIL
#define QUOLBEX_CONTACT_EMAIL "quolbex@example.org"
#endif

// The banner is compiled into the ui library; a static library has to ask for its resources.
static void initBannerResource() {
    // The macro declares an external function, so it has to be expanded outside any namespace.
    Q_INIT_RESOURCE(banner);
}

namespace quolbex::ui {

namespace {

QLabel *createLabel(QWidget *parent, const char *name, const QString &text, const QRect &geometry) {
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setFont(houseFont(8.25));
    return label;
}

} // namespace

AboutWindow::AboutWindow(QWidget *parent)
    // A fixed size, and on Windows a thin frame that offers no resizing or maximizing.
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
    initBannerResource();
    setObjectName(QStringLiteral("frmAbout"));
    // Closing deletes the object, so it must be created with new and pointers to it dangle
    // afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("About MyApp"));
    setGeometry(twipsRect(2340, 1935, 6840, 3660));
    // Pins the size that setGeometry() has just set, so it has to come second.
    setFixedSize(size());
    createControls();
    cmdOK->setFocus();
}

void AboutWindow::createControls() {
    // The OK button keeps the default dialog font: no font of its own.
    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setGeometry(twipsRect(5565, 3255, 1260, 345));
    cmdOK->setDefault(true);
    connect(cmdOK, &QPushButton::clicked, this, &AboutWindow::cmdOK_Click);

    picIcon = new QLabel(this);
    picIcon->setObjectName(QStringLiteral("picIcon"));
    // Without the registered resource this would be a null pixmap and the label would stay blank,
    // with no error raised.
    picIcon->setPixmap(QPixmap(QStringLiteral(":/banner.jpg")));
    picIcon->setGeometry(twipsRect(30, 15, 6750, 2250));

    lblDisclaimer =
        createLabel(this, "lblDisclaimer", QStringLiteral(" "), twipsRect(45, 2340, 6735, 825));
    lblDisclaimer->setWordWrap(true);
    QPalette black = lblDisclaimer->palette();
    // Without a colour group, setColor() changes all of them, so the text is also black while the
    // window is inactive.
    black.setColor(QPalette::WindowText, Qt::black);
    lblDisclaimer->setPalette(black);

    Label1 =
        createLabel(this, "Label1", QStringLiteral("URL:") + QStringLiteral(QUOLBEX_CONTACT_URL),
                    twipsRect(45, 3210, 2625, 240));
    Label2 = createLabel(this, "Label2",
                         QStringLiteral("e-amil: ") + QStringLiteral(QUOLBEX_CONTACT_EMAIL),
                         twipsRect(45, 3390, 3255, 240));

    // A one-pixel rule, as wide as the banner, 30 twips below it.
    Line1 = new QWidget(this);
    Line1->setObjectName(QStringLiteral("Line1"));
    Line1->setGeometry(twipsRect(30, 2295, 6750, kTwipsPerPixel));
    // A plain QWidget draws nothing itself; the filled background is what makes the rule visible.
    setBackgroundColor(Line1, SystemColor::WindowText);
}

void AboutWindow::cmdOK_Click() {
    // The deletion is deferred to the event loop, so the button whose click led here still exists
    // when this returns.
    close();
}

void AboutWindow::keyPressEvent(QKeyEvent *event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        cmdOK->click();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace quolbex::ui
