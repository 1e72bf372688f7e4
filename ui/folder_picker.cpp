#include "ui/folder_picker.h"

#include <QFileDialog>

namespace quolbex::ui {

std::optional<QString> pickFolderWithDialog(QWidget *owner, const QString &instruction) {
    const QString path =
        QFileDialog::getExistingDirectory(owner, instruction, QString(), QFileDialog::ShowDirsOnly);
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return path;
}

} // namespace quolbex::ui
