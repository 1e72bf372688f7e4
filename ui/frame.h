#pragma once

#include <QString>
#include <QWidget>

namespace quolbex::ui {

// A flat frame: a single-line rectangle with its caption set into the top line. Child widgets
// are placed relative to the frame's own rectangle, caption and border included.
class Frame : public QWidget {
    Q_OBJECT

public:
    explicit Frame(const QString &title, QWidget *parent = nullptr);

    QString title() const { return title_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString title_;
};

} // namespace quolbex::ui
