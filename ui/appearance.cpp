#include "ui/appearance.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QString>
#include <QWidget>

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

QString firstInstalled(const QString &wanted, const QString &fallback) {
    return QFontDatabase::hasFamily(wanted) ? wanted : fallback;
}

} // namespace

void setBackgroundColor(QWidget *widget, SystemColor color) {
    setRole(widget, widget->backgroundRole(), color);
    widget->setAutoFillBackground(true);
}

void setTextColor(QWidget *widget, SystemColor color) {
    setRole(widget, widget->foregroundRole(), color);
}

QFont houseFont(double pointSize, bool bold) {
    QFont font(firstInstalled(QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans")));
    font.setPointSizeF(pointSize);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    return font;
}

QFont statusBarFont() {
    QFont font(firstInstalled(QStringLiteral("Arial"), QStringLiteral("Liberation Sans")));
    font.setPointSizeF(8.25);
    font.setWeight(QFont::Normal);
    return font;
}

} // namespace quolbex::ui
