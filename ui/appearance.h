#pragma once

#include <QPalette>

class QColor;
class QFont;
class QWidget;

namespace quolbex::ui {

// The desktop colours the layouts name by their role; each maps onto the nearest role of the
// toolkit's palette, so the window follows the desktop's colour scheme.
enum class SystemColor {
    ActiveTitleBar,   // fill of an active window's title bar
    MenuBackground,   // background of menus
    WindowBackground, // background of text fields
    WindowText,       // text in text fields and frames
    AppWorkspace,     // the grey behind documents
    ButtonFace,       // background of buttons and dialogs
    ButtonText,       // text on buttons and dialogs
};

// The palette role that stands for `color`.
QPalette::ColorRole paletteRole(SystemColor color);

// Gives `widget` the colour of `color` as its background or its text colour.
void setBackgroundColor(QWidget *widget, SystemColor color);
void setTextColor(QWidget *widget, SystemColor color);

// The contrast a text needs at least to stay readable (the accessibility guidelines' minimum for
// large text and secondary elements).
inline constexpr double kMinimumContrast = 3.0;

// Gives `widget` the text colour of `color`, as setTextColor does, when that colour reaches
// kMinimumContrast against `background`; otherwise the first colour that does on the way from it
// to white or black, whichever lies on the side of `text`: a dimmed or coloured text keeps its
// look where the desktop's palette allows and stays readable where it does not (a dark palette),
// and keeps its hue either way. `background` and `text` are the colours of the widget the text
// is drawn on.
void setReadableTextColor(QWidget *widget, SystemColor color, SystemColor background,
                          SystemColor text);
// The same on `surface`, a widget that lets its own background show through behind `widget`:
// its background and text colours, as it draws them.
void setReadableTextColor(QWidget *widget, SystemColor color, const QWidget *surface);

// The contrast ratio of two colours by their relative luminance, as the web's accessibility
// guidelines define it: from 1 (the same luminance) to 21 (black on white). Alpha is ignored.
double contrastRatio(const QColor &first, const QColor &second);

// The house font, Verdana where installed and DejaVu Sans otherwise, at `pointSize` points.
QFont houseFont(double pointSize, bool bold = false);

// The status bar's font: Arial 8.25 pt where installed, Liberation Sans otherwise.
QFont statusBarFont();

} // namespace quolbex::ui
