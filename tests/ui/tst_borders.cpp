#include "ui/form1.h"
#include "ui_test_support.h"

#include <QFontMetrics>
#include <QImage>
#include <QPixmap>
#include <QTest>

#include <cmath>

using namespace quolbex::ui;
using quolbex::ui::test::control;

namespace {

// How much darker than the window's background a border pixel is at least.
constexpr int kBorderDarkness = 24;

enum class Side { Left, Right, Top, Bottom };

// The first place along one side of `box` (device pixels), from 40 % to 80 % of its length, where
// none of the few pixels just inside that side is a border pixel; -1 when the line is whole
// there. The stretch leaves out the corners and the frame's caption at the left of its top line.
int firstGap(const QImage &image, const QRectF &box, Side side, int background) {
    // Room for a line of one logical pixel, however the scale rounds it.
    const int band = static_cast<int>(std::ceil(image.devicePixelRatio())) + 1;
    const bool vertical = side == Side::Left || side == Side::Right;
    const double from = vertical ? box.top() : box.left();
    const double length = vertical ? box.height() : box.width();
    int inner = 0;
    switch (side) {
    case Side::Left:
        inner = static_cast<int>(std::ceil(box.left()));
        break;
    case Side::Top:
        inner = static_cast<int>(std::ceil(box.top()));
        break;
    case Side::Right:
        inner = static_cast<int>(std::floor(box.right())) - band;
        break;
    case Side::Bottom:
        inner = static_cast<int>(std::floor(box.bottom())) - band;
        break;
    }
    for (int along = static_cast<int>(from + length * 0.4); along < from + length * 0.8; ++along) {
        bool found = false;
        for (int across = inner; across < inner + band && !found; ++across) {
            const QRgb pixel = vertical ? image.pixel(across, along) : image.pixel(along, across);
            found = qGray(pixel) <= background - kBorderDarkness;
        }
        if (!found) {
            return along;
        }
    }
    return -1;
}

} // namespace

// The bordered controls of the main window show all four sides of their border at the scale the
// test runs with: ctest runs it with QT_SCALE_FACTOR 1, 1.25, 1.5, 1.75 and 2. At a fractional
// scale a widget whose edge falls on a half device pixel is clipped to a rounded rectangle, and
// a one-pixel line drawn through its edge, or covered by a child flush with it, disappears.
class BordersTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void everyBorderIsDrawn_data();
    void everyBorderIsDrawn();

private:
    Form1 form_;
    QImage image_;
};

void BordersTest::initTestCase() {
    form_.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form_));
    image_ = form_.grab().toImage();
    // The scale the run asked for is the one painted with: a test at 1.5 that painted at 1
    // would prove nothing.
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    const double expected = scale.isEmpty() ? 1.0 : scale.toDouble();
    QCOMPARE(image_.devicePixelRatio(), expected);
}

void BordersTest::everyBorderIsDrawn_data() {
    QTest::addColumn<QString>("name");
    for (const char *name :
         {"Frame1", "Text1", "Text2", "Text3", "Text4", "Text5", "Text6", "Text7"}) {
        QTest::newRow(name) << QString::fromLatin1(name);
    }
}

void BordersTest::everyBorderIsDrawn() {
    QFETCH(QString, name);
    QWidget *widget = control<QWidget>(&form_, qPrintable(name));
    QVERIFY(widget);
    QRect logical(widget->mapTo(&form_, QPoint(0, 0)), widget->size());
    if (name == QLatin1String("Frame1")) {
        // The frame's top line runs through the middle of its caption.
        logical.setTop(logical.top() + QFontMetrics(widget->font()).height() / 2);
    }
    const double scale = image_.devicePixelRatio();
    const QRectF box(logical.x() * scale, logical.y() * scale, logical.width() * scale,
                     logical.height() * scale);
    const int background = qGray(form_.palette().color(QPalette::Window).rgb());
    const std::pair<Side, const char *> sides[] = {
        {Side::Left, "left"}, {Side::Right, "right"}, {Side::Top, "top"}, {Side::Bottom, "bottom"}};
    for (const auto &[side, sideName] : sides) {
        const int gap = firstGap(image_, box, side, background);
        QVERIFY2(gap < 0, qPrintable(QStringLiteral("the %1 border is missing at %2 (scale %3)")
                                         .arg(QLatin1String(sideName))
                                         .arg(gap)
                                         .arg(scale)));
    }
}

QTEST_MAIN(BordersTest)
#include "tst_borders.moc"
