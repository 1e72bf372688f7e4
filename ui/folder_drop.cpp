#include "ui/folder_drop.h"

#include <QByteArray>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QStringDecoder>
#include <QUrl>

namespace quolbex::ui {

namespace {

// The dragged URL's local path, decoded from its bytes: a name that is not UTF-8 gives nullopt
// (the URL's own decoding would put U+FFFD or the escapes in its place and name another entry).
std::optional<QString> localPath(const QUrl &url) {
    // A query or a fragment names no entry of the file system.
    if (!url.isValid() || !url.isLocalFile() || url.hasQuery() || url.hasFragment()) {
        return std::nullopt;
    }
    const QByteArray bytes =
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    if (const QString decoded = utf8.decode(bytes); utf8.hasError()) {
        return std::nullopt;
    }
    // With the URL's host (a share) and in the platform's spelling (C:\Photos on Windows).
    return QDir::toNativeSeparators(url.toLocalFile());
}

// Takes the drag as a copy where its source offers one (else as a link, which leaves the
// source as it is too); false when it offers neither.
bool acceptAsCopy(QDropEvent *event) {
    for (const Qt::DropAction action : {Qt::CopyAction, Qt::LinkAction}) {
        if (event->possibleActions().testFlag(action)) {
            event->setDropAction(action);
            event->accept();
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<QString> droppedFolder(const QMimeData *data) {
    if (!data || !data->hasUrls()) {
        return std::nullopt;
    }
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1) {
        return std::nullopt;
    }
    std::optional<QString> path = localPath(urls.front());
    if (!path || !QFileInfo(*path).isDir()) {
        return std::nullopt;
    }
    return path;
}

FolderDrop::FolderDrop(QLineEdit *field) : QObject(field), field_(field) {
    field->installEventFilter(this);
}

bool FolderDrop::eventFilter(QObject *watched, QEvent *event) {
    if (watched != field_) {
        return false;
    }
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto *enter = static_cast<QDragEnterEvent *>(event);
        folder_ = droppedFolder(enter->mimeData());
        if (!folder_ || !acceptAsCopy(enter)) {
            folder_.reset();
            enter->ignore();
        }
        // The field's own handling would move its caret to the pointer, for text the drop puts
        // there.
        return true;
    }
    case QEvent::DragMove: {
        auto *move = static_cast<QDragMoveEvent *>(event);
        if (!folder_ || !acceptAsCopy(move)) {
            move->ignore();
        }
        return true;
    }
    case QEvent::DragLeave:
        folder_.reset();
        return false;
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        folder_.reset();
        // Read again: the folder may be gone since the drag entered.
        const std::optional<QString> folder = droppedFolder(drop->mimeData());
        if (!folder || !acceptAsCopy(drop)) {
            drop->ignore();
            return true;
        }
        // Replaced as an edit, so that Undo brings the former text back.
        field_->selectAll();
        field_->insert(*folder);
        return true;
    }
    default:
        return false;
    }
}

UrlDropRefusal::UrlDropRefusal(QWidget *field) : QObject(field) {
    field->installEventFilter(this);
}

bool UrlDropRefusal::eventFilter(QObject * /*watched*/, QEvent *event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
        auto *drag = static_cast<QDropEvent *>(event);
        if (drag->mimeData() && drag->mimeData()->hasUrls()) {
            drag->ignore();
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

} // namespace quolbex::ui
