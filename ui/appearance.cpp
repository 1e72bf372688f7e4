#include "ui/appearance.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace quolbex::ui {

QPalette::ColorRole paletteRole(SystemColor color) {
    switch (color) {
    case SystemColor::ActiveTitleBar:
        return QPalette::Highlight;
    case SystemColor::MenuBackground:
        return QPalette::Window;
    case SystemColor::WindowBackground:
        return QPalette::Base;
    case SystemColor::WindowText:
        return QPalette::Text;
    case SystemColor::AppWorkspace:
        return QPalette::Dark;
    case SystemColor::ButtonFace:
        return QPalette::Button;
    case SystemColor::ButtonText:
        return QPalette::ButtonText;
    }
    return QPalette::Window;
}

namespace {

// Copies the application palette's colour of `color` into `target` of the widget's palette, in
// all colour groups, so that disabled controls keep their own greyed text.
void setRole(QWidget *widget, QPalette::ColorRole target, SystemColor color) {
    const QPalette source = QApplication::palette(widget);
    QPalette palette = widget->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, target, source.color(group, paletteRole(color)));
    }
    widget->setPalette(palette);
}

// The relative luminance of an sRGB colour: its channels made linear, weighted as the eye sees
// them.
double relativeLuminance(const QColor &color) {
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = color.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) +
           0.0722 * linear(rgb.blueF());
}

QColor mixed(const QColor &from, const QColor &to, double share) {
    const auto channel = [share](int a, int b) {
        return static_cast<int>(std::lround(a + (b - a) * share));
    };
    return {channel(from.red(), to.red()), channel(from.green(), to.green()),
            channel(from.blue(), to.blue())};
}

// `wanted` when it reaches kMinimumContrast on `background`, else the first colour that does on
// the way to white or black, whichever lies on the side of `text`, else that end. Mixing with
// white or black keeps the colour's hue, which mixing with a tinted text colour would not. The
// way is walked in small steps rather than halved: the contrast first falls on it when `wanted`
// lies on the other side of the background's luminance, as a dark grey does on a dark palette.
// Three colours of three roles, the only call passing each from its palette role by name.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
QColor readableOn(const QColor &wanted, const QColor &background, const QColor &text) {
    const QColor end = relativeLuminance(text) >= relativeLuminance(background) ? QColor(Qt::white)
                                                                                : QColor(Qt::black);
    constexpr int kSteps = 256;
    for (int step = 0; step < kSteps; ++step) {
        const QColor candidate = mixed(wanted, end, double(step) / kSteps);
        if (contrastRatio(candidate, background) >= kMinimumContrast) {
            return candidate;
        }
    }
    return end;
}

// Sets the text colour of `widget` to `wanted`, made readable on `background` with `text`, each
// read for a colour group.
template <typename Wanted, typename Background, typename Text>
void setReadableForeground(QWidget *widget, Wanted wanted, Background background, Text text) {
    QPalette palette = widget->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, widget->foregroundRole(),
                         readableOn(wanted(group), background(group), text(group)));
    }
    widget->setPalette(palette);
}

QString firstInstalled(const QString &wanted, const QString &fallback) {
    return QFontDatabase::hasFamily(wanted) ? wanted : fallback;
}

// Each question to the font database costs fontconfig a substitution pass, a third as much as
// making all the window's controls, so each family is chosen once, for the first control.
const QString &houseFamily() {
    static const QString family =
        firstInstalled(QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans"));
    return family;
}

const QString &statusBarFamily() {
    static const QString family =
        firstInstalled(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
    return family;
}

} // namespace

void setBackgroundColor(QWidget *widget, SystemColor color) {
    setRole(widget, widget->backgroundRole(), color);
    widget->setAutoFillBackground(true);
}

void setTextColor(QWidget *widget, SystemColor color) {
    setRole(widget, widget->foregroundRole(), color);
}

void setReadableTextColor(QWidget *widget, SystemColor color, SystemColor background,
                          SystemColor text) {
    const QPalette source = QApplication::palette(widget);
    const auto desktop = [&source](SystemColor role) {
        return [&source, role](QPalette::ColorGroup group) {
            return source.color(group, paletteRole(role));
        };
    };
    setReadableForeground(widget, desktop(color), desktop(background), desktop(text));
}

void setReadableTextColor(QWidget *widget, SystemColor color, const QWidget *surface) {
    const QPalette source = QApplication::palette(widget);
    const QPalette drawn = surface->palette();
    setReadableForeground(
        widget,
        [&source, color](QPalette::ColorGroup group) {
            return source.color(group, paletteRole(color));
        },
        [&drawn, surface](QPalette::ColorGroup group) {
            return drawn.color(group, surface->backgroundRole());
        },
        [&drawn, surface](QPalette::ColorGroup group) {
            return drawn.color(group, surface->foregroundRole());
        });
}

double contrastRatio(const QColor &first, const QColor &second) {
    const double a = relativeLuminance(first);
    const double b = relativeLuminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QFont houseFont(double pointSize, bool bold) {
    QFont font(houseFamily());
    font.setPointSizeF(pointSize);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    return font;
}

QFont statusBarFont() {
    QFont font(statusBarFamily());
    font.setPointSizeF(8.25);
    font.setWeight(QFont::Normal);
    return font;
}

} // namespace quolbex::ui
