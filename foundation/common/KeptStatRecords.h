// The stat records a Linux process list keeps open from one walk of /proc to
// the next: every walk reads every process's record, and reading an open one
// saves resolving its path and opening it again, which costs more than the
// read. Beside each, what no later walk need look up again while the record
// reads the same: that the skip lists hide it, and the name a cut one was
// completed to.
#pragma once

#include "Descriptor.h"
#include "ProcStatRecord.h"
#include "ProcessInformation.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvo {
namespace kestrin {

class KeptStatRecords {
public:
    struct Record {
        pid_t pid;
        Descriptor fd;
        ino_t inode;
        // The identity last found on the skip lists, which never forget it:
        // while the record reads the same, it is hidden without a look-up.
        bool hidden = false;
        std::int32_t hiddenPpid = 0;
        std::string hiddenName;
        // The name a cut one was completed to, and the image it was read
        // from; only processes of such names have one.
        struct Completion {
            ProgramImage image;
            std::string name;
        };
        std::unique_ptr<Completion> completion;
    };

    explicit KeptStatRecords(std::size_t limit) : _limit(limit) {}

    // Between walks.
    std::size_t size() const { return _kept.size(); }
    bool walking() const { return _walking; }

    void walkStarted();
    // Processes the walk no longer met have ended: their records close.
    void walkFinished();
    void clear();

    // The record kept open for `pid`, or null; in a walk it becomes one of
    // those the walk met.
    Record* find(pid_t pid);
    void drop(Record* record);
    // Only a walk keeps records, within the limit: it is what comes back for
    // them. Otherwise `fd` closes.
    void keep(pid_t pid, Descriptor fd, ino_t inode);

    // Whether the walk's current record is that of a process already found
    // on the skip lists, under the same identity.
    bool knownHidden(const ProcessEntry& entry) const;
    // The skip lists hide the walk's current process under this identity.
    void markHidden(const ProcessEntry& entry);

    // Completing a cut name reads the process's arguments, and a walk meets
    // the same processes again and again: the name is read once per
    // program image. Answers in `name` the name the walk's current process
    // `pid`, shown as `name`, was completed to in `image`; false when it
    // must be read.
    bool recallCompletedName(pid_t pid, const ProgramImage& image, std::string& name) const;
    void rememberCompletedName(pid_t pid, const ProgramImage& image, const std::string& name);

private:
    // By rising pid, the order /proc lists processes in, so that a walk finds
    // each where it stands in the list: those of the last walk, and those the
    // walk in progress met, which replace them at its end.
    std::vector<Record> _kept;
    std::vector<Record> _met;
    std::size_t _cursor = 0;
    std::size_t _taken = 0;
    bool _metInOrder = true;
    bool _walking = false;
    const std::size_t _limit;
};

} // namespace kestrin
} // namespace tarvo
