/*
 * Creates files of a given size for tests and reads them back: both writers share one opening
 * step, which makes missing folders and empties an existing file, and they throw
 * std::runtime_error on failure, while reading throws nothing.
 */
#include "ui_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace quolbex::ui::test {

namespace {

void openForWriting(QFile &file) {
    const QString path = file.fileName();
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw std::runtime_error("cannot write " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    }
}

} // namespace

void writeFile(const QString &path, qint64 size) {
    QFile file(path);
    openForWriting(file);
    const QByteArray name = QFileInfo(path).fileName().toUtf8() + '|';
    QByteArray content;
    content.reserve(static_cast<qsizetype>(size));
    // Whole copies of the name are appended until the size is reached, then the excess is cut: for
    // "a.jpg" and 65536 bytes, 10923 copies of 6 bytes make 65538, and the last 2 go.
    while (content.size() < size) {
        content.append(name);
    }
    content.truncate(static_cast<qsizetype>(size));
    if (file.write(content) != size) {
        throw std::runtime_error("short write to " + path.toStdString());
    }
}

void writeSparseFile(const QString &path, qint64 size) {
    QFile file(path);
    openForWriting(file);
    if (!file.resize(size)) {
        throw std::runtime_error("cannot size " + path.toStdString());
    }
}

QByteArray readFile(const QString &path) {
    QFile file(path);
    // A file that cannot be opened gives the same empty array as an empty file.
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

QStringList fileNames(const QString &folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace quolbex::ui::test
