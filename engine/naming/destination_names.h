#pragma once

#include "engine/fs/file_system.h"
#include "engine/naming/copy_candidate.h"
#include "engine/naming/existing_copies.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quolbex {

class ExtensionTable;

// What the naming rules decided about a file's target name.
enum class NameVerdict {
    Free,     // the name is the copy's to take: a copy is to be written under it
    InPlace,  // the destination holds the file's content under the name already: nothing to write
    PassOver, // rename mode: another file holds the name or its number; the next one is tried
};

// A verdict with the outcome of reaching it; the verdict counts only when the outcome is done.
struct NameChoice {
    fs::Outcome outcome;
    NameVerdict verdict = NameVerdict::Free;
    bool inPlace() const { return outcome.done() && verdict == NameVerdict::InPlace; }
};

// How an attempt to give a copy a name no entry holds ended: placed under it, the name taken
// (nothing done: the placement rules decide), or failed (`outcome`).
struct FreeNamePlacement {
    fs::Outcome outcome; // failed only when the attempt failed
    bool nameTaken = false;
    bool placed() const { return outcome.done() && !nameTaken; }
};

// Places `copy` under `target` only when no entry of the destination holds that name: the first
// step of every placement, on the flusher (DurableNaming) and in the rules below alike. Safe on
// any thread.
FreeNamePlacement placeUnderFreeName(fs::PendingCopy &copy, const std::string &target);

// The rules that choose the name of a copy in the destination, in either naming mode, and place
// the copy under it: whether a name is free, taken by another file, or holds this very content
// already (under its own name or as an earlier job's copy under another number).
class DestinationNames {
public:
    // What the rules ask of the job that runs them.
    class Job {
    public:
        virtual ~Job() = default;
        // Whether a copy of this job waits to take the name `target` (comparable or not).
        virtual bool isWaitingFor(const std::string &target) const = 0;
        // Compares the file with the destination's entry of its target name, yielding now and
        // then; Stopped when the job is asked to stop meanwhile. With `targetHash`, the entry is
        // read to its end and its content hash given there (Folder::compareContent).
        virtual fs::Folder::Comparison compare(const CopyCandidate &file,
                                               std::optional<fs::ContentHash> *targetHash) = 0;
        // Lets the window live during a long search; stopped() tells whether the job is to stop.
        virtual void keepAlive() = 0;
        virtual bool stopped() const = 0;
    };

    // The names are chosen in `destination` with the prefix and digit count given (read by the
    // rules each time, as the job keeps them up to date), from the number `fileNo` on, which the
    // rules move past the numbers they pass over. `extensions` are the extensions a copy's name
    // may end in.
    DestinationNames(Job &job, const fs::Folder &destination, const std::string &prefix,
                     const std::int64_t &digits, std::int64_t &fileNo,
                     const ExtensionTable &extensions)
        : job_(job), destination_(destination), prefix_(prefix), digits_(digits), fileNo_(fileNo),
          extensions_(extensions) {}

    // The longest name (in bytes) the destination takes.
    void setMaxNameLength(std::size_t length) { maxNameLength_ = length; }
    // The destination is the source folder itself, whose files (`names`, as listed when the copy
    // pass began) are files of the source tree and never replaced.
    void noteDestinationIsSource(const fs::FolderListing &names);

    // Keep-name mode: the target is the file's own name, Free or InPlace. A name the
    // destination held before is looked at now (checkKeptName); one taken since is met when the
    // copy is placed.
    NameChoice keepOwnName(CopyCandidate &file);
    // Rename mode: the first name that is free (Free) from fileNo on (its number text
    // `digitsText`), and past the highest number the destination's names hold for the prefix and
    // digit count, or one that already holds this very content (InPlace); never PassOver. fileNo
    // moves on to the number of a Free name and stays for an InPlace one.
    NameChoice chooseNewName(CopyCandidate &file, std::string digitsText);
    // Fails a target name the destination cannot take.
    fs::Outcome checkName(const CopyCandidate &file) const;

    // Places the file's copy, whose target name placeUnderFreeName found taken by another entry
    // since it was chosen, by the rules of the file's mode (`keepName`): keep-name mode
    // looks at that entry again and replaces it only when the job may (InPlace when it holds
    // this content: the copy is not placed); rename mode chooses again from fileNo on, places
    // the copy under the name chosen and notes its number. Free when the copy holds file.target
    // now; the verdict counts only when the outcome is done.
    NameChoice placeTaken(CopyCandidate &file);

    // Notes the destination's files named as this job names its copies, with their sizes
    // (`copiesToo`), and the numbers that its names hold under the prefix.
    void indexExistingCopies(bool copiesToo);
    // Notes the number of a name this job gives, so that a later copy of another extension is
    // not given it too.
    void noteNumberGiven(const std::string &target);
    // Notes a copy of this job that holds its name `target` now, placed in keep-name mode
    // (`keepName`) from a source `info` says is read-only or not: a read-only copy under its own
    // name is one this job may replace later. Called for every copy named, by whichever thread.
    void noteCopyNamed(const std::string &target, bool keepName, const fs::FileInfo &info) {
        if (keepName && info.readOnly)
            readOnlyCopies_.insert(fs::comparableName(target));
    }

private:
    bool wasTakenBefore(const std::string &name);
    NameChoice checkKeptName(CopyCandidate &file);
    NameChoice replaceTaken(CopyCandidate &file, fs::PendingCopy &copy);
    NameChoice checkNumber(CopyCandidate &file, const std::string &digitsText);
    bool hasCopyName(std::string_view name) const;
    void listNumbers();
    bool numberInUse(const std::string &digitsText);
    NameChoice findAmongExisting(CopyCandidate &file, NameVerdict notFound);
    std::optional<std::uint64_t> fingerprintOf(CopyCandidate &file);
    std::optional<fs::ContentHash> contentHashOf(CopyCandidate &file, bool &stopped);
    fs::Folder::Comparison holdsSameAsTarget(CopyCandidate &file);

    Job &job_;
    const fs::Folder &destination_;
    const std::string &prefix_;
    const std::int64_t &digits_;
    std::int64_t &fileNo_;
    const ExtensionTable &extensions_;
    std::size_t maxNameLength_ = 0;
    // When the destination is the source folder itself: the names of its files when the copy
    // pass began. Destination names are kept in the form the system compares them in
    // (fs::comparableName).
    bool destinationIsSource_ = false;
    std::unordered_set<std::string> sourceNames_;
    // The destination's names when the job first kept a file's name (fs::comparableName), unless
    // that listing failed.
    std::optional<std::unordered_set<std::string>> takenNames_;
    bool takenNamesListed_ = false;
    ExistingCopies existing_; // copies of earlier rename-mode jobs in the destination
    // The number texts the destination's names hold under the prefix, whatever their extension:
    // listed when rename mode first chooses a name, again when the prefix has changed.
    NumbersInUse numbersInUse_;
    bool numbersListed_ = false;
    // The names noted by noteNumberGiven (comparable), which a listing made later may not show
    // yet: their copies may still wait for them.
    std::vector<std::string> givenNames_;
    std::unordered_set<std::string> readOnlyCopies_; // keep-name targets written read-only
};

} // namespace quolbex
