#include "engine/naming/destination_names.h"

#include "engine/fs/windows_names.h"
#include "engine/naming/copy_name.h"
#include "engine/naming/number_text.h"
#include "engine/walk/extension_table.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

namespace quolbex {

namespace {

// What a comparison of the file with the entry of its target name settles: the file is in
// place, or the job was stopped meanwhile; nothing when they differ, which the caller decides.
std::optional<NameChoice> settledBy(fs::Folder::Comparison comparison) {
    switch (comparison) {
    case fs::Folder::Comparison::Same:
        return NameChoice{{}, NameVerdict::InPlace};
    case fs::Folder::Comparison::Stopped:
        return NameChoice{fs::Outcome::stopped()};
    case fs::Folder::Comparison::Different:
        break;
    }
    return std::nullopt;
}

} // namespace

void DestinationNames::noteDestinationIsSource(const fs::FolderListing &names) {
    destinationIsSource_ = true;
    for (std::size_t i = 0; i < names.fileCount(); ++i)
        sourceNames_.emplace(fs::comparableName(names.file(i)));
}

// Keep-name mode: the target is the file's own name. A name the destination held before is
// looked at now (checkKeptName); one taken since, by an earlier copy of this job or by another
// program, is met when the copy is placed, and looked at by the same rules then (placeTaken).
NameChoice DestinationNames::keepOwnName(CopyCandidate &file) {
    file.target = file.name;
    if (!wasTakenBefore(file.target))
        return {};
    return checkKeptName(file);
}

// Whether the destination held an entry named `name` when the job first kept a name (always
// true when it could not be listed then): a free name needs no look before the copy is written.
bool DestinationNames::wasTakenBefore(const std::string &name) {
    if (!takenNamesListed_) {
        takenNamesListed_ = true;
        fs::FolderListing listing;
        if (destination_.list(listing).done()) {
            takenNames_.emplace();
            for (std::size_t i = 0; i < listing.fileCount(); ++i)
                takenNames_->emplace(fs::comparableName(listing.file(i)));
            for (std::size_t i = 0; i < listing.folderCount(); ++i)
                takenNames_->emplace(fs::comparableName(listing.folder(i)));
        }
    }
    return !takenNames_ || takenNames_->count(fs::comparableName(name)) != 0;
}

// The rules for the entry that holds the file's own name in keep-name mode: InPlace when it is
// the source itself, or a read-only file that holds the same bytes already; fails when it is a
// file of the source tree, or a read-only file this job did not write; Free otherwise.
NameChoice DestinationNames::checkKeptName(CopyCandidate &file) {
    fs::EntryStatus existing;
    if (!destination_.entryStatus(file.target.c_str(), existing))
        return {};
    // An earlier copy of this job waits to take this name: this one replaces it in its turn.
    if (job_.isWaitingFor(file.target))
        return {};
    if (existing.id == file.info.id)
        return {{}, NameVerdict::InPlace};
    if (destinationIsSource_ && sourceNames_.count(fs::comparableName(file.target)) != 0)
        return {fs::Error{fs::Operation::ExistingIsSource, destination_.pathOf(file.target), {}}};
    // A read-only copy this job made itself is replaced like any other of its copies.
    if (existing.readOnly && readOnlyCopies_.count(fs::comparableName(file.target)) == 0) {
        if (std::optional<NameChoice> settled = settledBy(job_.compare(file, nullptr)))
            return *settled;
        return {fs::Error{fs::Operation::ExistingReadOnly, destination_.pathOf(file.target), {}}};
    }
    return {};
}

// Rename mode: finds the first name from fileNo on (its number text `digitsText`) that is free
// or already holds this very content, passing over the numbers of other files: a number is taken
// when any name of the destination holds it, whatever its extension, and on Windows when Windows
// refuses its name (a device's name such as LPT1.JPG). InPlace when that name, or an earlier
// copy under another number, holds this content: no copy needs to be written.
NameChoice DestinationNames::chooseNewName(CopyCandidate &file, std::string digitsText) {
    // A new copy is numbered after the highest number the destination's names hold for this
    // prefix and digit count (fileNo starts at the start number, so never below it): a
    // re-import goes on after the last copy, whatever it finds in place.
    listNumbers();
    if (const std::optional<std::int64_t> highest = numbersInUse_.highest(digits_);
        highest && *highest >= fileNo_) {
        fileNo_ = *highest + 1;
        digitsText = StrNumar(fileNo_, digits_);
    }
    for (;;) {
#ifdef _WIN32
        const NumberWindowsTakes usable =
            numberWindowsTakes(prefix_, fileNo_, digits_, file.extension);
        if (usable.refused)
            return {
                fs::Error{fs::Operation::NameCopy,
                          destination_.pathOf(composeCopyName(prefix_, digitsText, file.extension)),
                          usable.refused}};
        if (usable.number != fileNo_) {
            fileNo_ = usable.number;
            digitsText = StrNumar(fileNo_, digits_);
        }
#endif
        file.target = composeCopyName(prefix_, digitsText, file.extension);
        NameChoice checked = checkNumber(file, digitsText);
        if (!checked.outcome.done() || checked.verdict != NameVerdict::PassOver)
            return checked;
        ++fileNo_;
        digitsText = StrNumar(fileNo_, digits_);
    }
}

// The rules for the file's target name in rename mode (its number text `digitsText`): InPlace
// when it, or an earlier copy under another number, holds this content; PassOver when another
// file holds the name or its number; Free otherwise.
NameChoice DestinationNames::checkNumber(CopyCandidate &file, const std::string &digitsText) {
    // A name that an earlier copy of this job waits to take is another file's.
    if (job_.isWaitingFor(file.target))
        return findAmongExisting(file, NameVerdict::PassOver);
    fs::EntryStatus existing;
    if (!destination_.entryStatus(file.target.c_str(), existing)) {
        // A free name: the file may still be among the copies of an earlier job, under another
        // number (numbers out of step, another start). A name of another extension may hold the
        // number, which is then passed over.
        NameChoice checked = findAmongExisting(file, NameVerdict::Free);
        if (checked.outcome.done() && checked.verdict == NameVerdict::Free &&
            numberInUse(digitsText))
            checked.verdict = NameVerdict::PassOver;
        return checked;
    }
    if (existing.id == file.info.id)
        return {{}, NameVerdict::InPlace};
    if (existing.kind == fs::EntryKind::Regular) {
        if (std::optional<NameChoice> settled = settledBy(holdsSameAsTarget(file)))
            return *settled;
    }
    // A different file holds this name: the file may be among the earlier copies under another
    // number; if not, this number is passed over.
    return findAmongExisting(file, NameVerdict::PassOver);
}

// Looks for the file's content among the copies earlier jobs left in the destination (once per
// file): InPlace, with that copy's name as the target, when one holds it, else `notFound`.
// fileNo stays: the copy found holds a number in use, which fileNo is past already.
NameChoice DestinationNames::findAmongExisting(CopyCandidate &file, NameVerdict notFound) {
    if (file.soughtAmongExisting || existing_.empty())
        return {{}, notFound};
    file.soughtAmongExisting = true;
    const std::optional<std::uint64_t> fingerprint = fingerprintOf(file);
    if (!fingerprint)
        return {{}, notFound}; // the source cannot be read: its copy fails in its turn
    bool stopped = false;
    std::size_t looked = 0;
    const std::size_t found = existing_.take(
        file.info.size, *fingerprint,
        [&](const std::string &name) {
            // Fingerprinting every copy of a size is a read each: the window stays alive.
            if ((++looked & 255) == 0) {
                job_.keepAlive();
                stopped = job_.stopped();
            }
            return destination_.fingerprint(name.c_str(), false, file.info.size);
        },
        [&] { return contentHashOf(file, stopped); },
        [&](const std::string &name, std::optional<fs::ContentHash> *hash) {
            if (job_.isWaitingFor(name))
                return false; // a copy of this job is about to replace it
            const std::string target = std::exchange(file.target, name);
            const auto comparison = job_.compare(file, hash);
            file.target = target;
            stopped = comparison == fs::Folder::Comparison::Stopped;
            return comparison == fs::Folder::Comparison::Same;
        },
        stopped);
    if (stopped)
        return {fs::Outcome::stopped()};
    if (found == ExistingCopies::kNone)
        return {{}, notFound};
    file.target = existing_.name(found);
    return {{}, NameVerdict::InPlace};
}

// The content hash of the file's source (Folder::contentHash), read once per file, keeping the
// window alive; nothing, with `stopped`, when the job is asked to stop meanwhile.
std::optional<fs::ContentHash> DestinationNames::contentHashOf(CopyCandidate &file, bool &stopped) {
    if (!file.contentHashRead) {
        bool cut = false;
        file.contentHash =
            file.source().contentHash(file.name.c_str(), true, file.info.size, [&](std::int64_t) {
                job_.keepAlive();
                cut = job_.stopped();
                return !cut;
            });
        if (cut) {
            stopped = true;
            return std::nullopt; // read again, should the job go on
        }
        file.contentHashRead = true;
    }
    return file.contentHash;
}

// The fingerprint of the file's source (Folder::fingerprint), read once per file.
std::optional<std::uint64_t> DestinationNames::fingerprintOf(CopyCandidate &file) {
    if (!file.fingerprintRead) {
        file.fingerprintRead = true;
        file.fingerprint = file.source().fingerprint(file.name.c_str(), true, file.info.size);
    }
    return file.fingerprint;
}

// Whether the regular file of the target name holds the file's bytes. When it is an earlier copy
// of the file's size, their fingerprints are compared first, so that a copy is read in full only
// when they match; a copy that holds the file's bytes is taken then, and stands in for no other
// file (one taken already holds another file's). Stopped when the job is asked to stop during
// the comparison.
fs::Folder::Comparison DestinationNames::holdsSameAsTarget(CopyCandidate &file) {
    const std::size_t earlier = existing_.find(file.target, file.info.size);
    if (earlier != ExistingCopies::kNone) {
        // It stands in for another file of this job already.
        if (existing_.taken(earlier))
            return fs::Folder::Comparison::Different;
        auto copyFingerprint = [&](const std::string &name) {
            return destination_.fingerprint(name.c_str(), false, file.info.size);
        };
        const std::optional<std::uint64_t> theirs = existing_.fingerprint(earlier, copyFingerprint);
        const std::optional<std::uint64_t> mine = fingerprintOf(file);
        if (theirs && mine && *theirs != *mine)
            return fs::Folder::Comparison::Different;
        // Read in full before: its content hash tells it from this file without a read.
        if (const std::optional<fs::ContentHash> copyHash = existing_.hash(earlier)) {
            bool stopped = false;
            const std::optional<fs::ContentHash> fileHash = contentHashOf(file, stopped);
            if (stopped)
                return fs::Folder::Comparison::Stopped;
            if (fileHash && *fileHash != *copyHash)
                return fs::Folder::Comparison::Different;
        }
    }
    std::optional<fs::ContentHash> read;
    const bool hashIt = earlier != ExistingCopies::kNone && !existing_.hash(earlier);
    const fs::Folder::Comparison comparison = job_.compare(file, hashIt ? &read : nullptr);
    if (earlier == ExistingCopies::kNone)
        return comparison;
    existing_.setHash(earlier, read);
    if (comparison == fs::Folder::Comparison::Same)
        existing_.take(earlier);
    return comparison;
}

// Notes the destination's files that are named as this job names its copies, with their sizes
// (`copiesToo`), and the numbers that its names hold under the prefix.
void DestinationNames::indexExistingCopies(bool copiesToo) {
    numbersListed_ = true;
    numbersInUse_.reset(fs::comparableName(prefix_));
    for (const std::string &given : givenNames_)
        numbersInUse_.add(given);
    fs::FolderListing listing;
    if (!destination_.list(listing).done())
        return; // the job goes on as if there were none; the copy pass meets the folder itself
    // The names of the prefix are counted first, so that the index is grown once: growing by
    // doubling would hold up to three times its size for a moment.
    std::vector<bool> hasPrefix(listing.fileCount() + listing.folderCount());
    std::size_t withPrefix = givenNames_.size();
    for (std::size_t i = 0; i < hasPrefix.size(); ++i) {
        const std::string_view name =
            i < listing.fileCount() ? listing.file(i) : listing.folder(i - listing.fileCount());
        hasPrefix[i] = fs::comparableName(name).starts_with(numbersInUse_.prefix());
        if (hasPrefix[i])
            ++withPrefix;
    }
    numbersInUse_.reserve(withPrefix);
    if (copiesToo) {
        existing_ = ExistingCopies();
        existing_.reserve(withPrefix);
    }
    for (std::size_t i = 0; i < listing.folderCount(); ++i)
        if (hasPrefix[listing.fileCount() + i])
            numbersInUse_.add(fs::comparableName(listing.folder(i)));
    for (std::size_t i = 0; i < listing.fileCount(); ++i) {
        if (!hasPrefix[i])
            continue;
        const std::string_view name = listing.file(i);
        numbersInUse_.add(fs::comparableName(name));
        fs::FileInfo info;
        if (copiesToo && hasCopyName(name) && destination_.fileInfo(name.data(), info).done())
            existing_.add(std::string(name), info.size);
    }
}

// Lists the numbers the destination's names hold under the prefix when they were not listed for
// the prefix as it is now: it changed since, or rename mode began only during the copy pass.
void DestinationNames::listNumbers() {
    if (!numbersListed_ || numbersInUse_.prefix() != fs::comparableName(prefix_))
        indexExistingCopies(false);
}

// Whether a name of the destination holds the number text `digitsText` under the prefix,
// whatever its extension.
bool DestinationNames::numberInUse(const std::string &digitsText) {
    listNumbers();
    return numbersInUse_.holds(fs::comparableName(digitsText));
}

// Notes the number of a name this job gives, so that a later copy of another extension is not
// given it too.
void DestinationNames::noteNumberGiven(const std::string &target) {
    givenNames_.push_back(fs::comparableName(target));
    if (numbersListed_)
        numbersInUse_.add(givenNames_.back());
}

// Whether `name` is of the form the job gives its copies: the prefix, a number of at least the
// digit count, ".", and an extension of the list in upper case.
bool DestinationNames::hasCopyName(std::string_view name) const {
    const std::optional<CopyNameParts> parts = splitCopyName(name, prefix_);
    if (!parts || static_cast<std::int64_t>(parts->numberText.size()) < digits_ ||
        !numberOfCopyName(parts->numberText))
        return false;
    std::string extension(parts->extension);
    const std::string written = extension;
    return !extension.empty() && extensions_.estein(extension) && extension == written;
}

// A name that the destination cannot take fails before anything is written, so that a dry run
// meets it too: one longer than the destination allows, and on Windows one that Windows refuses
// (a device's name such as COM1.JPG, a trailing dot or space), which is never tried.
fs::Outcome DestinationNames::checkName(const CopyCandidate &file) const {
#ifdef _WIN32
    if (const std::error_code refused = nameWindowsRefuses(file.target))
        return fs::Error{fs::Operation::NameCopy, destination_.pathOf(file.target), refused};
#endif
    if (fs::nameLength(file.target) <= maxNameLength_)
        return {};
    return fs::Error{fs::Operation::NameCopy, destination_.pathOf(file.target),
                     std::make_error_code(std::errc::filename_too_long)};
}

FreeNamePlacement placeUnderFreeName(fs::PendingCopy &copy, const std::string &target) {
    fs::Error error;
    switch (copy.placeNew(target.c_str(), error)) {
    case fs::PendingCopy::Placed::Done:
        return {};
    case fs::PendingCopy::Placed::NameTaken:
        return {{}, true};
    case fs::PendingCopy::Placed::Failed:
        break;
    }
    return {std::move(error), false};
}

NameChoice DestinationNames::placeTaken(CopyCandidate &file) {
    fs::PendingCopy &copy = *file.copy;
    if (file.keepName)
        return replaceTaken(file, copy);
    for (;;) {
        // Another file took the name since it was chosen: choose again from there.
        const std::string taken = std::move(file.target);
        if (NameChoice chosen = chooseNewName(file, StrNumar(fileNo_, digits_));
            !chosen.outcome.done() || chosen.verdict == NameVerdict::InPlace)
            return chosen;
        // The look calls free the very name the placement calls taken (a device's name on
        // Windows is one): trying it again would never end, so the file fails.
        if (file.target == taken)
            return {fs::Error{fs::Operation::NameCopy, destination_.pathOf(file.target),
                              std::make_error_code(std::errc::file_exists)}};
        FreeNamePlacement placed = placeUnderFreeName(copy, file.target);
        if (placed.nameTaken)
            continue;
        // Placed under a number chosen again, which fileNo has not passed.
        if (placed.outcome.done())
            noteNumberGiven(file.target);
        return {std::move(placed.outcome), NameVerdict::Free};
    }
}

// Keep-name mode places the copy without replacing anything first; an entry that has taken the
// name meanwhile is looked at again, and replaced only when the job may replace it.
NameChoice DestinationNames::replaceTaken(CopyCandidate &file, fs::PendingCopy &copy) {
    if (NameChoice checked = checkKeptName(file);
        !checked.outcome.done() || checked.verdict == NameVerdict::InPlace)
        return checked;
    return {copy.placeReplacing(file.target.c_str()), NameVerdict::Free};
}

} // namespace quolbex
