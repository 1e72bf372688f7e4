#pragma once

#include "ui/form1.h"

#include <QByteArray>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <string>

namespace quolbex::ui::test {

// A rectangle given in twips, as the layouts give it, in logical pixels.
inline QRect fromTwips(int left, int top, int width, int height) {
    return {left / 15, top / 15, width / 15, height / 15};
}

// Writes `size` bytes to `path`, creating its folders. The bytes repeat the path's own name, so
// every file's content tells which file it came from.
void writeFile(const QString &path, qint64 size);
// Makes `path` a sparse file of `size` bytes.
void writeSparseFile(const QString &path, qint64 size);
QByteArray readFile(const QString &path);

// The names of the files in `folder`, hidden ones included, sorted.
QStringList fileNames(const QString &folder);

// The widget called `name` below `root`, or nullptr.
template <typename Widget> Widget *control(QWidget *root, const char *name) {
    return root->findChild<Widget *>(QString::fromLatin1(name));
}

// The main window with hooks into the job's reports and yields, for acting in the middle of a
// job the way a user acts between two copied files.
class ScriptedForm : public Form1 {
public:
    std::function<void(int copied)> onFileCopied; // runs after each copied file is reported
    std::function<void(int yields)> onYield;      // runs inside each yield of the job
    int copied = 0;
    int yields = 0;

    void yield() override {
        ++yields;
        if (onYield) {
            onYield(yields);
        }
        Form1::yield();
    }

    void fileCopied(const std::string &source, const std::string &target) override {
        Form1::fileCopied(source, target);
        ++copied;
        if (onFileCopied) {
            onFileCopied(copied);
        }
    }
};

} // namespace quolbex::ui::test
