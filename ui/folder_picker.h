#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace quolbex::ui {

// Lets the user choose a folder of the file system, modal to `owner`, with `instruction` shown
// above the choice. Returns the chosen folder's full path, or nothing when the user cancels.
using FolderPicker =
    std::function<std::optional<QString>(QWidget *owner, const QString &instruction)>;

// The picker the Browse buttons use: the toolkit's folder dialog, folders only, opened without a
// preselected folder.
std::optional<QString> pickFolderWithDialog(QWidget *owner, const QString &instruction);

} // namespace quolbex::ui
