#include "ui/folder_picker.h"

#include <QDir>
#include <QFileDialog>

namespace quolbex::ui {

std::optional<QString> pickFolderWithDialog(QWidget *owner, const QString &instruction) {
    const QString path =
        QFileDialog::getExistingDirectory(owner, instruction, QString(), QFileDialog::ShowDirsOnly);
    if (path.isEmpty()) {
        return std::nullopt;
    }
    // Qt spells every path with "/"; the field shows it as the system does (C:\Photos on Windows).
    return QDir::toNativeSeparators(path);
}

} // namespace quolbex::ui
