#pragma once

#include <functional>

class QString;
class QWidget;

namespace quolbex::ui {

// The program's message box: the text, an OK button only, no icon, captioned "Quolbex".
class MessageBox {
public:
    // Receives what would be shown instead of the dialog: its owner, caption, text and detailed
    // text (empty for a box without).
    using Handler = std::function<void(QWidget *owner, const QString &caption, const QString &text,
                                       const QString &details)>;

    // Shows `text` modally over `owner` and returns once the box is closed.
    static void show(QWidget *owner, const QString &text);
    // The same with `details` as the box's detailed text, behind a button that unfolds it, in a
    // box that fits the screen and can be resized (`DetailsBox`); an empty `details` shows the
    // box without. While the details are unfolded the box's text is `textBesideDetails` (the
    // text without the lines the details show again); an empty one keeps `text`.
    static void show(QWidget *owner, const QString &text, const QString &details,
                     const QString &textBesideDetails);

    // Lets a test take every message instead of a real dialog; an empty handler brings the dialog
    // back.
    static void setHandlerForTests(Handler handler);
};

} // namespace quolbex::ui
