#pragma once

// Files made, read and removed by Win32 calls on "\\?\" paths, for the Windows tests: they reach
// what std::filesystem does not (con.jpg, trailing dots, paths beyond 260 characters; its
// remove_all does not even return from a folder that holds con.jpg).

#include <gtest/gtest.h>

#include <map>
#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace quolbex::test {

// The "\\?\" form of an absolute path, which Win32 takes as it stands: no length limit, no
// device names, trailing dots and spaces kept.
inline std::wstring longForm(const std::wstring &path) {
    return L"\\\\?\\" + path;
}

inline std::wstring wide(const std::string &text) {
    const int size = static_cast<int>(text.size());
    std::wstring out(
        static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0)),
        L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), static_cast<int>(out.size()));
    return out;
}

inline std::string utf8(const std::wstring &text) {
    const int size = static_cast<int>(text.size());
    std::string out(static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, text.data(), size,
                                                                 nullptr, 0, nullptr, nullptr)),
                    '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), static_cast<int>(out.size()),
                        nullptr, nullptr);
    return out;
}

inline void makeFolders(const std::wstring &path) {
    for (std::size_t at = path.find(L'\\', 7); at != std::wstring::npos;
         at = path.find(L'\\', at + 1))
        CreateDirectoryW(longForm(path.substr(0, at)).c_str(), nullptr);
    CreateDirectoryW(longForm(path).c_str(), nullptr);
}

// Writes `content` to the file at the absolute `path` (made with its folders), by Win32 alone.
inline void writeRaw(const std::wstring &path, const std::string &content) {
    makeFolders(path.substr(0, path.find_last_of(L'\\')));
    const HANDLE file = CreateFileW(longForm(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << utf8(path) << ": error " << GetLastError();
    DWORD written = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
    ASSERT_EQ(written, content.size());
}

inline std::string readRaw(const std::wstring &path) {
    const HANDLE file = CreateFileW(longForm(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "<unreadable>";
    std::string content;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        content.append(buffer, got);
    CloseHandle(file);
    return content;
}

// Every entry directly in `folder`, hidden ones too, with its content ("<folder>" for one).
inline std::map<std::string, std::string> entriesOf(const std::wstring &folder) {
    std::map<std::string, std::string> entries;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(longForm(folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return entries;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        entries[utf8(name)] = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                                  ? "<folder>"
                                  : readRaw(folder + L"\\" + name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return entries;
}

inline DWORD attributesOf(const std::wstring &path) {
    return GetFileAttributesW(longForm(path).c_str());
}

inline void addAttributes(const std::wstring &path, DWORD attributes) {
    ASSERT_TRUE(SetFileAttributesW(longForm(path).c_str(), attributesOf(path) | attributes))
        << utf8(path) << ": error " << GetLastError();
}

// Removes `folder` and everything in it, read-only entries and names Windows refuses included;
// links are removed, not followed.
inline void removeTree(const std::wstring &folder) {
    for (const auto &[name, kind] : entriesOf(folder)) {
        const std::wstring path = folder + L"\\" + wide(name);
        const bool link = (attributesOf(path) & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        SetFileAttributesW(longForm(path).c_str(), FILE_ATTRIBUTE_NORMAL);
        if (kind != "<folder>")
            DeleteFileW(longForm(path).c_str());
        else if (link) // the link goes, never what it leads to
            RemoveDirectoryW(longForm(path).c_str());
        else
            removeTree(path);
    }
    RemoveDirectoryW(longForm(folder).c_str());
}

} // namespace quolbex::test
