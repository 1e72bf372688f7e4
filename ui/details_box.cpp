#include "ui/details_box.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QStringList>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace quolbex::ui {

namespace {

// The platform's message box is no wider than this (or half the screen) and wraps its text at it.
constexpr int kWidestText = 500;
// The details list opens this many lines tall at most; the rest scrolls.
constexpr int kDetailsLines = 12;

const char *const kShowDetails = "Show Details...";
const char *const kHideDetails = "Hide Details...";

} // namespace

// QMessageBox's order: the caption, the text, the detailed text.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
DetailsBox::DetailsBox(QWidget *owner, const QString &caption, const QString &text,
                       const QString &details, const QString &textBesideDetails)
    : QDialog(owner), foldedText_(text), unfoldedText_(textBesideDetails), detailsText_(details),
      detailsLines_(static_cast<int>(std::min<qsizetype>(details.count(QLatin1Char('\n')) + 1,
                                                         std::numeric_limits<int>::max()))) {
    setObjectName(QStringLiteral("MessageBox"));
    setWindowTitle(caption);
    setSizeGripEnabled(true);

    // Plain text: a file name in the text is never read as markup.
    text_ = new QLabel(text);
    text_->setObjectName(QStringLiteral("MessageText"));
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text_->setTextInteractionFlags(Qt::TextInteractionFlags(
        style()->styleHint(QStyle::SH_MessageBox_TextInteractionFlags, nullptr, this)));
    textArea_ = new QScrollArea;
    textArea_->setFrameShape(QFrame::NoFrame);
    textArea_->setWidgetResizable(true);
    textArea_->setWidget(text_);

    buttons_ = new QDialogButtonBox;
    detailsButton_ =
        buttons_->addButton(QString::fromLatin1(kShowDetails), QDialogButtonBox::ActionRole);
    detailsButton_->setAutoDefault(false);
    QPushButton *ok = buttons_->addButton(QDialogButtonBox::Ok);
    ok->setDefault(true);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(detailsButton_, &QPushButton::clicked, this, &DetailsBox::toggleDetails);

    // Filled when first shown: a list of a million lines takes seconds to lay out.
    details_ = new QPlainTextEdit;
    details_->setObjectName(QStringLiteral("MessageDetails"));
    details_->setReadOnly(true);
    // One line for each entry, however long: the list scrolls sideways instead.
    details_->setLineWrapMode(QPlainTextEdit::NoWrap);
    details_->hide();

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(textArea_);
    layout->addWidget(buttons_);
    layout->addWidget(details_);
    ok->setFocus();
    fitToScreen(0);
}

QString DetailsBox::text() const {
    return text_->text();
}

QString DetailsBox::detailedText() const {
    return detailsText_;
}

bool DetailsBox::detailsShown() const {
    return !details_->isHidden();
}

void DetailsBox::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // The window's frame is known once the window system has decorated the box: fitted again
    // with it, the title bar included.
    QTimer::singleShot(0, this, [this] { fitToScreen(width()); });
}

void DetailsBox::toggleDetails() {
    const bool show = !detailsShown();
    if (show && details_->document()->isEmpty()) {
        details_->setPlainText(detailsText_);
    }
    details_->setVisible(show);
    // The list's first lines leave the text while the whole list is shown below it.
    text_->setText(show ? unfoldedText_ : foldedText_);
    detailsButton_->setText(QString::fromLatin1(show ? kHideDetails : kShowDetails));
    fitToScreen(width());
}

void DetailsBox::fitToScreen(int width) {
    const QScreen *shownOn = screen();
    if (!shownOn) {
        return; // no screen at all (all outputs gone): nothing to fit
    }
    const QRect available = shownOn->availableGeometry();
    const QMargins frame = frameMargins();
    const int widest = available.width() - frame.left() - frame.right();
    const int tallest = available.height() - frame.top() - frame.bottom();
    const QMargins margins = layout()->contentsMargins();
    const int spacing = layout()->spacing();
    const int sides = margins.left() + margins.right();
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);

    if (width <= 0) {
        width = naturalWidth(available, scrollBar) + sides;
    }
    width = std::min(width, widest);

    // The text's height at this width, beside a scroll bar should it need one.
    const int textHeight = text_->heightForWidth(std::max(width - sides - scrollBar, 1));
    const int fixedHeight =
        margins.top() + spacing + buttons_->sizeHint().height() + margins.bottom();
    int height = fixedHeight + textHeight;
    auto *box = static_cast<QBoxLayout *>(layout());
    if (detailsShown()) {
        const int lineHeight = QFontMetrics(details_->font()).lineSpacing();
        const int lines = std::clamp(detailsLines_, 3, kDetailsLines);
        const int detailsHeight = lines * lineHeight + 2 * details_->frameWidth() +
                                  2 * static_cast<int>(details_->document()->documentMargin()) +
                                  scrollBar;
        // Where the screen is short, the list the user asked for keeps its lines and the text
        // above it gives up its own, down to a few (no more than it has: a heading alone takes
        // its one line); room the user adds goes to the list.
        const int textShare =
            std::max(std::min(textHeight, tallest - fixedHeight - spacing - detailsHeight),
                     std::min(textHeight, 3 * QFontMetrics(text_->font()).lineSpacing()));
        textArea_->setMaximumHeight(textShare);
        box->setStretchFactor(textArea_, 0);
        box->setStretchFactor(details_, 1);
        height = fixedHeight + textShare + spacing + detailsHeight;
    } else {
        textArea_->setMaximumHeight(QWIDGETSIZE_MAX);
        box->setStretchFactor(textArea_, 1);
    }
    resize(width, std::max(std::min(height, tallest), minimumSizeHint().height()));

    if (isVisible()) {
        keepWithin(available);
    }
}

int DetailsBox::naturalWidth(const QRect &available, int scrollBar) const {
    const QFontMetrics metrics(text_->font());
    int longest = 0;
    for (const QString &line : text_->text().split(QLatin1Char('\n'))) {
        longest = std::max(longest, metrics.horizontalAdvance(line) + 1);
    }
    const int textWidth = std::min({longest, available.width() / 2, kWidestText});
    return std::max(textWidth + scrollBar, buttons_->sizeHint().width());
}

void DetailsBox::keepWithin(const QRect &available) {
    // Within the screen, frame included, moving no further than it must.
    const QRect outer = frameGeometry();
    const int left = std::clamp(outer.left(), available.left(),
                                std::max(available.left(), available.right() + 1 - outer.width()));
    const int top = std::clamp(outer.top(), available.top(),
                               std::max(available.top(), available.bottom() + 1 - outer.height()));
    move(left, top);
}

QMargins DetailsBox::frameMargins() const {
    if (isVisible()) {
        const QRect outer = frameGeometry();
        const QRect inner = geometry();
        if (outer != inner) {
            return {inner.left() - outer.left(), inner.top() - outer.top(),
                    outer.right() - inner.right(), outer.bottom() - inner.bottom()};
        }
    }
    // Not decorated yet: a title bar and a thin border, as large as the style draws them.
    const int title = std::max(style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this),
                               2 * fontMetrics().height());
    const int border = 4;
    return {border, title + border, border, border};
}

} // namespace quolbex::ui
