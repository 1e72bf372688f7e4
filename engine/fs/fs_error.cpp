/*
 * Turns a recorded failure into the words shown for it and tells whether a lack of space caused
 * it. Error::message() takes fixed text from phrase() and, depending on the operation, shows it
 * alone, puts the entry's path before it or adds the system's reason after it.
 * Error::isOutOfSpace() looks at the error code alone, whatever the operation was.
 */
#include "engine/fs/fs_error.h"

#include <cerrno>

namespace quolbex::fs {

namespace {

const char *phrase(Operation operation) {
    switch (operation) {
    case Operation::OpenFolder:
        return "cannot open folder";
    case Operation::ListFolder:
        return "cannot list folder";
    case Operation::ReadSize:
        return "cannot read size";
    case Operation::NotRegular:
        return "not a regular file";
    case Operation::OpenForReading:
        return "cannot open for reading";
    case Operation::Replaced:
        return "replaced by another file while being copied";
    case Operation::CreateTemporary:
        return "cannot create a file in the destination";
    case Operation::Read:
        return "cannot read";
    case Operation::Write:
        return "cannot write";
    case Operation::SetMetadata:
        return "cannot set times and permissions";
    case Operation::NameCopy:
        return "cannot name the copy";
    case Operation::ReplaceExisting:
        return "cannot replace the existing file";
    case Operation::ExistingReadOnly:
        return "is read-only";
    case Operation::ExistingIsSource:
        return "is a file of the source tree";
    case Operation::Changed:
        return "changed while it was being copied";
    case Operation::FolderLoop:
        return "leads back into a folder above it";
    case Operation::Flush:
        return "cannot flush to disk";
    case Operation::FolderReplaced:
        return "was moved or replaced while the job ran (another folder or a link in its "
               "place): nothing was copied into what is there now";
    case Operation::ReadBackDiffers:
        return "the copy read back differs from its source";
    }
    // Reached only by a value outside the enumerators; with no default label above, a compiler can
    // warn when a new one lacks a phrase.
    return "failed";
}

} // namespace

std::string Error::message() const {
    // An operation without a system reason needs a case here: the default would add a colon and
    // the message of an empty code.
    switch (operation) {
    case Operation::NotRegular:
    case Operation::Replaced:
    case Operation::Changed:
    case Operation::FolderLoop:
    case Operation::FolderReplaced:
    case Operation::ReadBackDiffers:
        return phrase(operation);
    case Operation::ExistingReadOnly:
    case Operation::ExistingIsSource:
        return "the existing " + path + " " + phrase(operation);
    default:
        return std::string(phrase(operation)) + ": " + code.message();
    }
}

bool Error::isOutOfSpace() const {
    // The comparison goes through the code's category, so a system code that maps to this
    // condition matches too.
    if (code == std::errc::no_space_on_device)
        return true;
#ifdef EDQUOT
    // std::errc has no enumerator for an exhausted quota, so the condition is built from the errno
    // value.
    if (code == std::error_condition(EDQUOT, std::generic_category()))
        return true;
#endif
#ifdef _WIN32
    // ERROR_HANDLE_DISK_FULL, ERROR_DISK_FULL, ERROR_DISK_QUOTA_EXCEEDED
    if (code.category() == std::system_category())
        return code.value() == 39 || code.value() == 112 || code.value() == 1295;
#endif
    return false;
}

} // namespace quolbex::fs
