#pragma once

#include <QString>
#include <QWidget>

#include <vector>

namespace quolbex::ui {

// A status bar of panels laid out left to right. Panel widths are in twips, like the rest of the
// window's layout; panels keep their widths, and whatever does not fit is cut off at the right
// edge. A spring panel takes the width the others leave, but never less than its minimum.
class StatusBar : public QWidget {
    Q_OBJECT

public:
    enum class Bevel { None, Inset, Raised };
    enum class AutoSize { None, Spring };

    struct Panel {
        QString text;
        int widthTwips = 1440;
        int minWidthTwips = 0;
        Qt::Alignment alignment = Qt::AlignLeft;
        Bevel bevel = Bevel::Inset;
        AutoSize autoSize = AutoSize::None;
    };

    explicit StatusBar(QWidget *parent = nullptr);

    // Panels are numbered from 1, as the window's code counts them.
    int panelCount() const { return static_cast<int>(panels_.size()); }
    // Appends `panel` and returns its number.
    int addPanel(const Panel &panel);
    const Panel &panel(int index) const;

    void setPanelText(int index, const QString &text);
    void setPanelAutoSize(int index, AutoSize autoSize);

    // Where panel `index` lies at the current width, in twips from the bar's left edge.
    int panelLeftTwips(int index) const;
    int panelWidthTwips(int index) const;
    // The same in logical pixels.
    QRect panelRect(int index) const;

signals:
    void panelTextChanged(int index, const QString &text);

protected:
    // A panel whose text does not fit shows it whole as its tooltip.
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Extent {
        int left = 0;
        int width = 0;
    };

    Panel &panelAt(int index);
    // Where panel `index` draws its text, in logical pixels.
    QRect textRect(int index) const;
    void layoutPanels();

    std::vector<Panel> panels_;
    std::vector<Extent> extents_; // twips, matching panels_
};

} // namespace quolbex::ui
