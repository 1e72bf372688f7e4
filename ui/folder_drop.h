#pragma once

#include <QObject>
#include <QString>

#include <optional>

class QEvent;
class QLineEdit;
class QMimeData;
class QWidget;

namespace quolbex::ui {

// The folder a drag holds when it holds exactly one URL, of a local folder whose name the
// window can show (UTF-8); nullopt for anything else: several URLs, a file, a remote URL, text.
std::optional<QString> droppedFolder(const QMimeData *data);

// Makes a folder field take the drop of one folder (`droppedFolder`), which replaces the field's
// text with the folder's path, and refuse every other drop. A drop is taken as a copy, never as
// a move: the program that the folder is dragged from must not remove it.
class FolderDrop : public QObject {
    Q_OBJECT

public:
    explicit FolderDrop(QLineEdit *field);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLineEdit *field_;
    std::optional<QString> folder_; // what the drag over the field holds, read as it entered
};

// Makes a text field (a line edit, or the viewport of a text edit) refuse the drag of files,
// folders or addresses, which it would take as the text of their URLs ("file:///..."). Text
// dragged from elsewhere it takes as before.
class UrlDropRefusal : public QObject {
    Q_OBJECT

public:
    explicit UrlDropRefusal(QWidget *field);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace quolbex::ui
