#include "HeldFileSystems.h"

#include "CutNotices.h"
#include "LogRecord.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

namespace tarvo {
namespace kestrin {

namespace {

// The source path this file's log records carry.
const char* const kLogSourcePath = "foundation/common/HeldFileSystems";

// The mounts that held, in memory every opener forked after it shares: an
// opener that meets one through a link refuses it before the server is asked.
// Past this many, mounts are refused by their path alone.
constexpr std::uint32_t kSharedMounts = 256;

struct SharedMounts {
    std::atomic<std::uint32_t> count;
    std::atomic<std::uint64_t> ids[kSharedMounts];
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "an opener reads the list without locks");

std::atomic<SharedMounts*> gShared{nullptr};

// The note of this process when it is an opener; null in the reporter.
HeldFileSystems::OpeningNote* gNote = nullptr;

void* sharedPages(std::size_t size)
{
    void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

// Made before the first opener is forked, so that every opener shares it.
SharedMounts* sharedMounts()
{
    static SharedMounts* const made = [] {
        void* pages = sharedPages(sizeof(SharedMounts));
        SharedMounts* list = pages ? new (pages) SharedMounts : nullptr;
        if (list) {
            list->count.store(0);
            for (auto& id : list->ids)
                id.store(0);
        }
        gShared.store(list);
        return list;
    }();
    return made;
}

struct Places {
    std::mutex mutex;
    // Folders and mount points whose paths, and everything under them, are
    // refused; and the mounts already remembered.
    std::vector<std::string> paths;
    std::vector<std::uint64_t> mounts;
    std::atomic<bool> any{false};
};

Places& places()
{
    // Never destroyed: threads may still ask while the program exits.
    static Places* const instance = new Places;
    return *instance;
}

// Whether path names place or something under it. A ".." after the place
// may lead out of it, so such a path is not taken for one under it.
bool under(const std::string& path, const std::string& place)
{
    if (place == "/")
        return !path.empty() && path[0] == '/';
    if (path.compare(0, place.size(), place) != 0)
        return false;
    if (path.size() == place.size())
        return true;
    if (path[place.size()] != '/')
        return false;
    const std::string rest = path.substr(place.size()) + '/';
    return rest.find("/../") == std::string::npos;
}

// A mount point as /proc/self/mountinfo writes it: blanks, tabs, line feeds
// and backslashes as three octal digits.
std::string unescaped(const std::string& field)
{
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const bool octal = field[i] == '\\' && i + 3 < field.size() &&
                           field.find_first_not_of("01234567", i + 1) >= i + 4;
        if (octal) {
            text.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            text.push_back(field[i]);
        }
    }
    return text;
}

// Where the mount of this id is, as the reporter sees its mounts (the
// openers share them); empty when it is not found. Reading the table asks
// no file system's server.
std::string mountPointOf(std::uint64_t id)
{
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::uint64_t mountId = 0;
        std::string parent, device, root, point;
        if (fields >> mountId >> parent >> device >> root >> point && mountId == id)
            return unescaped(point);
    }
    return std::string();
}

// The folder a name is looked up in: every name under it passes through the
// same lookup, or a later one on the same file system.
std::string folderOf(const std::string& path)
{
    const std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace

HeldFileSystems::OpeningNote* HeldFileSystems::makeNote()
{
    if (!sharedMounts())
        return nullptr;
    void* pages = sharedPages(sizeof(OpeningNote));
    if (!pages)
        return nullptr;
    OpeningNote* note = new (pages) OpeningNote;
    note->mountId.store(0);
    note->path[0] = '\0';
    return note;
}

void HeldFileSystems::dropNote(OpeningNote* note)
{
    if (note)
        ::munmap(note, sizeof(OpeningNote));
}

void HeldFileSystems::writeNotesTo(OpeningNote* note) noexcept
{
    gNote = note;
}

void HeldFileSystems::opening(const char* path) noexcept
{
    if (!gNote)
        return;
    gNote->mountId.store(0);
    const std::size_t length = ::strnlen(path, sizeof gNote->path - 1);
    std::memcpy(gNote->path, path, length);
    gNote->path[length] = '\0';
}

int HeldFileSystems::refusal(int fd) noexcept
{
    const SharedMounts* const shared = gShared.load();
    if (!shared)
        return 0;
    struct statx status;
    // Without a sync the kernel answers from what it holds, never asking the
    // file system's server.
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &status) != 0 ||
        (status.stx_mask & STATX_MNT_ID) == 0)
        return 0;
    const std::uint32_t count = std::min(shared->count.load(), kSharedMounts);
    for (std::uint32_t i = 0; i < count; ++i)
        if (shared->ids[i].load() == status.stx_mnt_id)
            return ENOTCONN;
    if (gNote)
        gNote->mountId.store(status.stx_mnt_id);
    return 0;
}

std::string HeldFileSystems::held(const OpeningNote& note, uid_t user)
{
    const std::uint64_t mount = note.mountId.load();
    const std::string path(note.path, ::strnlen(note.path, sizeof note.path));
    std::string place = mount != 0 ? mountPointOf(mount) : std::string();
    const bool wholeMount = !place.empty();
    if (!wholeMount)
        place = folderOf(path);
    if (place.empty())
        return place;

    Places& all = places();
    {
        std::lock_guard<std::mutex> lock(all.mutex);
        if (wholeMount) {
            if (std::find(all.mounts.begin(), all.mounts.end(), mount) != all.mounts.end())
                return place;
            all.mounts.push_back(mount);
            SharedMounts* const shared = gShared.load();
            const std::uint32_t at = shared ? shared->count.load() : kSharedMounts;
            if (at < kSharedMounts) {
                shared->ids[at].store(mount);
                shared->count.store(at + 1);
            }
        }
        if (std::find(all.paths.begin(), all.paths.end(), place) != all.paths.end())
            return place;
        all.paths.push_back(place);
        all.any.store(true);
    }
    KS_LOG_WARNING(Poco::Logger::get("OpenerProcess"),
                   "Nothing under '%s' is read again in this run: a read of '%s' for uid %u got no answer from its "
                   "file system",
                   place, path, unsigned(user));
    CutNotices::record(user,
                       Poco::format(wholeMount ? "the file system mounted on '%s', which stopped answering"
                                               : "the folder '%s', whose file system stopped answering",
                                    place),
                       Poco::format("'%s' and every file under it that its build named were left unread", place));
    return place;
}

int HeldFileSystems::refusal(const std::string& path)
{
    Places& all = places();
    if (!all.any.load())
        return 0;
    std::lock_guard<std::mutex> lock(all.mutex);
    for (const std::string& place : all.paths)
        if (under(path, place))
            return ENOTCONN;
    return 0;
}

void HeldFileSystems::forgetForTests()
{
    Places& all = places();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.paths.clear();
    all.mounts.clear();
    all.any.store(false);
    if (SharedMounts* const shared = gShared.load())
        shared->count.store(0);
}

} // namespace kestrin
} // namespace tarvo
