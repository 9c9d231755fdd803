/* Processes that keep their memory locked, for the end-to-end scenarios: a
 * file server on /dev/fuse that never answers a read, holders whose memory
 * every reader of /proc/PID/cmdline or environ then waits on, and processes
 * stuck in execve, whose stat and links wait too.
 * Only libc and threads: the scenarios build it with gcc as they start.
 *
 *   stuck_memory serve DIR [-e MS] [-f] [-t FOLDER]
 *       Mounts a file system of one file, DIR/held, and serves it until
 *       SIGTERM. Reads of the file are never answered, or with -e answered
 *       with an error after MS. -f: nor is a FLUSH, sent when a file is
 *       closed. -t: the small regular files of FOLDER are served beside it
 *       and read whole, until SIGUSR1, after which no request at all is
 *       answered (a server that stopped answering). Ending the server aborts
 *       the connection, which answers every waiting request with an error.
 *   stuck_memory hold FILE [-n N] [-i MS] [-r MS] [-w US] [-x]
 *       Maps FILE, faults on it through /proc/self/mem on one thread (the
 *       remote access holds the memory lock across the fault, which a plain
 *       fault would not) and queues an mmap on another: every later reader
 *       of the process's memory waits. -n: N such processes, each forked MS
 *       (-i) after the one before. -r: fault again MS after each error, for
 *       a server started with -e. -w: start holding US microseconds after
 *       the program started. Prints "holding PID" once it holds. -x: each
 *       holder then starts a process that shares its memory (not a thread)
 *       and calls execve, which waits for the lock while it holds its own
 *       exec lock; prints "stuck-exec PID" once a read of that one's stat
 *       waits. It ends once its fault does: when the server ends.
 *   stuck_memory flush FILE
 *       Starts a process that opens FILE close-on-exec and calls execve,
 *       whose close of it waits on a server started with -f while it holds
 *       its exec lock; prints "stuck-exec PID" once a read of its stat
 *       waits. It ends with the server. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define PAGE 4096
#define FILE_NODE 2
#define FILE_NAME "held"
#define FILE_SIZE (1 << 20)

static void die(const char *what)
{
    fprintf(stderr, "stuck_memory: %s: %s\n", what, strerror(errno));
    exit(2);
}

static long long nowMs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

static void sleepMs(long ms)
{
    struct timespec span = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&span, &span) != 0 && errno == EINTR) {
    }
}

/* --- the server ----------------------------------------------------- */

static volatile sig_atomic_t ending;
static volatile sig_atomic_t silent;

static void onEnd(int signal)
{
    (void)signal;
    ending = 1;
}

static void onSilence(int signal)
{
    (void)signal;
    silent = 1;
}

/* The files served with -t, node TREE_NODE + their index. */
#define TREE_NODE 3
#define TREE_FILES 16
#define TREE_FILE_SIZE 4096
static struct {
    char name[256];
    char data[TREE_FILE_SIZE];
    size_t size;
} tree[TREE_FILES];
static size_t treeCount;

static void loadTree(const char *folder)
{
    char command[4096];
    snprintf(command, sizeof(command), "ls -1 '%s'", folder);
    FILE *names = popen(command, "r");
    if (!names)
        die("ls");
    while (treeCount < TREE_FILES && fgets(tree[treeCount].name, sizeof(tree[treeCount].name), names)) {
        tree[treeCount].name[strcspn(tree[treeCount].name, "\n")] = '\0';
        char path[4096];
        snprintf(path, sizeof(path), "%s/%s", folder, tree[treeCount].name);
        FILE *file = fopen(path, "r");
        if (!file)
            die(path);
        tree[treeCount].size = fread(tree[treeCount].data, 1, TREE_FILE_SIZE, file);
        fclose(file);
        ++treeCount;
    }
    pclose(names);
}

static void replyData(int fuse, uint64_t unique, const void *data, size_t size)
{
    static char buffer[sizeof(struct fuse_out_header) + TREE_FILE_SIZE];
    struct fuse_out_header header = {(uint32_t)(sizeof(header) + size), 0, unique};
    memcpy(buffer, &header, sizeof(header));
    memcpy(buffer + sizeof(header), data, size);
    if (write(fuse, buffer, header.len) < 0 && errno != ENOENT)
        perror("stuck_memory: reply");
}

static void reply(int fuse, uint64_t unique, int error, const void *body, size_t size)
{
    char buffer[sizeof(struct fuse_out_header) + 256];
    struct fuse_out_header header = {(uint32_t)(sizeof(header) + size), -error, unique};
    memcpy(buffer, &header, sizeof(header));
    if (size)
        memcpy(buffer + sizeof(header), body, size);
    /* A request whose caller is gone is answered with ENOENT: nothing to do. */
    if (write(fuse, buffer, header.len) < 0 && errno != ENOENT)
        perror("stuck_memory: reply");
}

static struct fuse_attr attrOf(uint64_t node)
{
    struct fuse_attr attr;
    memset(&attr, 0, sizeof(attr));
    attr.ino = node;
    attr.blksize = PAGE;
    if (node == FUSE_ROOT_ID) {
        attr.mode = S_IFDIR | 0755;
        attr.nlink = 2;
    } else {
        attr.mode = S_IFREG | 0444;
        attr.nlink = 1;
        attr.size = node >= TREE_NODE ? tree[node - TREE_NODE].size : FILE_SIZE;
        attr.blocks = (attr.size + 511) / 512;
    }
    return attr;
}

struct Pending {
    uint64_t unique;
    long long due;
};

static int serve(const char *dir, long errorAfterMs, int neverFlush, const char *treeFolder)
{
    if (treeFolder)
        loadTree(treeFolder);
    int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0)
        die("/dev/fuse");
    char options[128];
    snprintf(options, sizeof(options), "fd=%d,rootmode=40000,user_id=0,group_id=0,allow_other", fuse);
    if (mount("stuck", dir, "fuse", MS_NOSUID | MS_NODEV, options) != 0)
        die("mount");

    sigset_t blocked, waiting;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGHUP);
    sigaddset(&blocked, SIGUSR1);
    sigprocmask(SIG_BLOCK, &blocked, &waiting);
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = onEnd;
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGHUP, &action, NULL);
    action.sa_handler = onSilence;
    sigaction(SIGUSR1, &action, NULL);

    static char request[FUSE_MIN_READ_BUFFER + 65536];
    static struct Pending pending[4096];
    size_t pendingCount = 0;
    while (!ending) {
        struct timespec timeout, *bound = NULL;
        if (pendingCount) {
            long long left = pending[0].due - nowMs();
            if (left < 0)
                left = 0;
            timeout.tv_sec = left / 1000;
            timeout.tv_nsec = (left % 1000) * 1000000L;
            bound = &timeout;
        }
        struct pollfd watched = {fuse, POLLIN, 0};
        const int ready = ppoll(&watched, 1, bound, &waiting);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            die("ppoll");
        /* Reads answered late, oldest first: they were queued in order. */
        while (pendingCount && pending[0].due <= nowMs()) {
            reply(fuse, pending[0].unique, EIO, NULL, 0);
            memmove(pending, pending + 1, --pendingCount * sizeof(pending[0]));
        }
        if (ready == 0)
            continue;
        const ssize_t got = read(fuse, request, sizeof(request));
        if (got < 0 && (errno == EINTR || errno == ENOENT || errno == EAGAIN))
            continue;
        if (got < 0 && errno == ENODEV)
            break; /* unmounted */
        if (got < (ssize_t)sizeof(struct fuse_in_header))
            die("read /dev/fuse");
        const struct fuse_in_header *in = (const struct fuse_in_header *)request;
        const char *body = request + sizeof(*in);
        if (silent)
            continue;
        if (in->nodeid >= TREE_NODE && in->nodeid < TREE_NODE + treeCount && in->opcode == FUSE_READ) {
            const struct fuse_read_in *read = (const struct fuse_read_in *)body;
            const size_t size = tree[in->nodeid - TREE_NODE].size;
            const size_t from = read->offset < size ? (size_t)read->offset : size;
            const size_t count = size - from < read->size ? size - from : read->size;
            replyData(fuse, in->unique, tree[in->nodeid - TREE_NODE].data + from, count);
            continue;
        }
        size_t named = treeCount;
        if (in->opcode == FUSE_LOOKUP && in->nodeid == FUSE_ROOT_ID)
            for (named = 0; named < treeCount && strcmp(body, tree[named].name) != 0; ++named) {
            }
        if (named < treeCount) {
            struct fuse_entry_out out;
            memset(&out, 0, sizeof(out));
            out.nodeid = TREE_NODE + named;
            out.entry_valid = out.attr_valid = 3600;
            out.attr = attrOf(out.nodeid);
            reply(fuse, in->unique, 0, &out, sizeof(out));
            continue;
        }
        switch (in->opcode) {
        case FUSE_INIT: {
            const struct fuse_init_in *init = (const struct fuse_init_in *)body;
            struct fuse_init_out out;
            memset(&out, 0, sizeof(out));
            out.major = FUSE_KERNEL_VERSION;
            out.minor = init->minor < FUSE_KERNEL_MINOR_VERSION ? init->minor : FUSE_KERNEL_MINOR_VERSION;
            out.max_readahead = init->max_readahead;
            out.max_write = PAGE;
            reply(fuse, in->unique, 0, &out, sizeof(out));
            break;
        }
        case FUSE_LOOKUP: {
            if (in->nodeid != FUSE_ROOT_ID || strcmp(body, FILE_NAME) != 0) {
                reply(fuse, in->unique, ENOENT, NULL, 0);
                break;
            }
            struct fuse_entry_out out;
            memset(&out, 0, sizeof(out));
            out.nodeid = FILE_NODE;
            out.entry_valid = out.attr_valid = 3600;
            out.attr = attrOf(FILE_NODE);
            reply(fuse, in->unique, 0, &out, sizeof(out));
            break;
        }
        case FUSE_GETATTR: {
            struct fuse_attr_out out;
            memset(&out, 0, sizeof(out));
            out.attr_valid = 3600;
            out.attr = attrOf(in->nodeid);
            reply(fuse, in->unique, 0, &out, sizeof(out));
            break;
        }
        case FUSE_OPEN:
        case FUSE_OPENDIR: {
            struct fuse_open_out out;
            memset(&out, 0, sizeof(out));
            /* Dropping the cache on open would wait for the pages whose
             * reads are never answered: every later open would hang. */
            out.open_flags = FOPEN_KEEP_CACHE;
            reply(fuse, in->unique, 0, &out, sizeof(out));
            break;
        }
        case FUSE_READ:
            if (errorAfterMs >= 0 && pendingCount < sizeof(pending) / sizeof(pending[0]))
                pending[pendingCount++] = (struct Pending){in->unique, nowMs() + errorAfterMs};
            break;
        case FUSE_FLUSH:
            if (!neverFlush)
                reply(fuse, in->unique, 0, NULL, 0);
            break;
        case FUSE_READDIR: /* empty: the file is found by its name */
        case FUSE_RELEASE:
        case FUSE_RELEASEDIR:
            reply(fuse, in->unique, 0, NULL, 0);
            break;
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT: /* the read it names stays unanswered */
            break;
        default:
            reply(fuse, in->unique, ENOSYS, NULL, 0);
            break;
        }
    }
    close(fuse);
    return 0;
}

/* --- the holders ---------------------------------------------------- */

/* Reads TARGET's stat over and over until a read waits: the target then
 * holds its exec lock. Started before the memory is held, since a thread's
 * stack is mapped. */
struct Probe {
    volatile pid_t target;
    volatile pid_t reader;
};

struct Hold {
    int memory;
    int execSibling;
    struct Probe sibling;
    const char *map;
    long retryMs;
    volatile pid_t faulter;
    volatile int ended;
    volatile int announced;
};

static void *fault(void *argument)
{
    struct Hold *hold = argument;
    hold->faulter = (pid_t)syscall(SYS_gettid);
    char byte;
    do {
        if (pread(hold->memory, &byte, 1, (off_t)(uintptr_t)hold->map) == 1)
            break;
        if (hold->retryMs >= 0)
            sleepMs(hold->retryMs);
    } while (hold->retryMs >= 0);
    hold->ended = 1;
    return NULL;
}

/* Reads a /proc file into TEXT without allocating: a thread that asks for
 * memory while the lock is held would wait like any other. */
static int readProc(const char *path, char *text, size_t size)
{
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return 0;
    const ssize_t got = read(file, text, size - 1);
    close(file);
    if (got <= 0)
        return 0;
    text[got] = '\0';
    return 1;
}

/* Is thread TID asleep in system call NUMBER? */
static int asleepIn(pid_t tid, long number)
{
    char path[64], text[512];
    snprintf(path, sizeof(path), "/proc/self/task/%d/syscall", (int)tid);
    if (!readProc(path, text, sizeof(text)) || strtol(text, NULL, 10) != number)
        return 0;
    snprintf(path, sizeof(path), "/proc/self/task/%d/stat", (int)tid);
    if (!readProc(path, text, sizeof(text)))
        return 0;
    const char *state = strrchr(text, ')');
    return state && (state[2] == 'S' || state[2] == 'D');
}

/* Says "holding PID" on standard output, allocating nothing. */
static void sayHolding(void)
{
    char line[32];
    const int length = snprintf(line, sizeof(line), "holding %d\n", (int)getpid());
    if (write(STDOUT_FILENO, line, (size_t)length) != length)
        perror("stuck_memory: holding");
}

/* --- processes stuck in execve ------------------------------------- */

static void *probe(void *argument)
{
    struct Probe *probe = argument;
    probe->reader = (pid_t)syscall(SYS_gettid);
    while (!probe->target)
        sleepMs(1);
    char path[64], text[1024];
    snprintf(path, sizeof(path), "/proc/%d/stat", (int)probe->target);
    /* Ends once the target is gone. */
    while (readProc(path, text, sizeof(text)))
        sleepMs(5);
    return NULL;
}

static void sayStuckExec(struct Probe *probe)
{
    while (!(probe->reader && asleepIn(probe->reader, SYS_read)))
        sleepMs(10);
    char line[32];
    const int length = snprintf(line, sizeof(line), "stuck-exec %d\n", (int)probe->target);
    if (write(STDOUT_FILENO, line, (size_t)length) != length)
        perror("stuck_memory: stuck-exec");
}

static char *const trueArguments[] = {"true", NULL};
static const char truePath[] = "/bin/true";

/* The sibling runs on a stack of its own in the holder's memory; what its
 * execve reads from that memory is touched before the lock is held. */
static char siblingStack[64 * 1024];

static int sibling(void *unused)
{
    (void)unused;
    syscall(SYS_execve, truePath, trueArguments, trueArguments + 1);
    syscall(SYS_exit, 3);
    return 3;
}

static void touchSiblingMemory(void)
{
    memset(siblingStack, 0, sizeof(siblingStack));
    volatile char sum = 0;
    for (const char *c = truePath; *c; ++c)
        sum = (char)(sum + *c);
    for (const char *c = trueArguments[0]; *c; ++c)
        sum = (char)(sum + *c);
    (void)sum;
}

/* A process that closes FILE as it execs, on a server that never answers
 * the FLUSH: the exec waits with its lock held. */
static int flush(const char *path)
{
    static struct Probe watch;
    const pid_t child = fork();
    if (child < 0)
        die("fork");
    if (child == 0) {
        if (open(path, O_RDONLY | O_CLOEXEC) < 0)
            die(path);
        execv(truePath, trueArguments);
        die("execv");
    }
    watch.target = child;
    pthread_t reader;
    if (pthread_create(&reader, NULL, probe, &watch) != 0)
        die("pthread_create");
    sayStuckExec(&watch);
    int status = 0;
    waitpid(child, &status, 0);
    pthread_join(reader, NULL);
    return 0;
}

static pid_t mapper;

/* Says "holding" once the faulting thread waits in its read and the main
 * one in its mmap behind it: from then on every reader waits. */
static void *announce(void *argument)
{
    struct Hold *hold = argument;
    while (!(hold->faulter && asleepIn(hold->faulter, SYS_pread64) && asleepIn(mapper, SYS_mmap)))
        sleepMs(10);
    hold->announced = 1;
    sayHolding();
    if (hold->execSibling) {
        const pid_t child = clone(sibling, siblingStack + sizeof(siblingStack), CLONE_VM | SIGCHLD, NULL);
        if (child < 0)
            die("clone");
        hold->sibling.target = child;
        sayStuckExec(&hold->sibling);
    }
    return NULL;
}

static int hold(const char *path, long retryMs, long delayUs, int execSibling)
{
    static struct Hold held;
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        die(path);
    held.map = mmap(NULL, PAGE, PROT_READ, MAP_SHARED, file, 0);
    if (held.map == MAP_FAILED)
        die("mmap");
    held.memory = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (held.memory < 0)
        die("/proc/self/mem");
    held.retryMs = retryMs;
    held.execSibling = execSibling;
    mapper = (pid_t)syscall(SYS_gettid);
    pthread_t faulter, announcer, reader;
    if (execSibling) {
        touchSiblingMemory();
        if (pthread_create(&reader, NULL, probe, &held.sibling) != 0)
            die("pthread_create");
    }
    if (delayUs > 0)
        usleep((useconds_t)delayUs);
    /* The announcer first: a thread's stack is mapped, which waits once the
     * fault holds the lock. */
    if (pthread_create(&announcer, NULL, announce, &held) != 0 || pthread_create(&faulter, NULL, fault, &held) != 0)
        die("pthread_create");
    /* Queues for the lock to write, behind the fault; once the fault ends
     * (the server answered or went away) it gets it. It queues again while
     * the faulter goes on: a mapping made before the fault took the lock (a
     * thread asleep in its read need not hold it yet), or a repeating
     * holder's next fault. */
    while (!held.ended) {
        if (held.faulter && asleepIn(held.faulter, SYS_pread64)) {
            void *spare = mmap(NULL, PAGE, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (spare != MAP_FAILED)
                munmap(spare, PAGE);
        } else {
            sleepMs(1);
        }
    }
    if (!held.announced) {
        fputs("stuck_memory: the fault was answered: nothing was held\n", stderr);
        return 3;
    }
    pthread_join(faulter, NULL);
    pthread_join(announcer, NULL);
    if (execSibling) {
        waitpid(held.sibling.target, NULL, 0);
        pthread_join(reader, NULL);
    }
    return 0;
}

static int holdMany(const char *path, long count, long intervalMs, long retryMs, long delayUs, int execSibling)
{
    for (long i = 1; i < count; ++i) {
        const pid_t child = fork();
        if (child < 0)
            die("fork");
        if (child == 0)
            _exit(hold(path, retryMs, delayUs, execSibling));
        if (intervalMs > 0)
            sleepMs(intervalMs);
    }
    const int status = hold(path, retryMs, delayUs, execSibling);
    while (wait(NULL) > 0) {
    }
    return status;
}

static void usage(void)
{
    fputs("usage: stuck_memory serve DIR [-e MS] [-f] [-t FOLDER]\n"
          "       stuck_memory hold FILE [-n N] [-i MS] [-r MS] [-w US] [-x]\n"
          "       stuck_memory flush FILE\n",
          stderr);
    exit(64);
}

int main(int argc, char **argv)
{
    if (argc < 3)
        usage();
    long count = 1, intervalMs = 0, retryMs = -1, errorAfterMs = -1, delayUs = 0;
    int neverFlush = 0, execSibling = 0;
    const char *treeFolder = NULL;
    for (int i = 3; i < argc; ++i) {
        if (strcmp(argv[i], "-f") == 0) {
            neverFlush = 1;
            continue;
        }
        if (strcmp(argv[i], "-x") == 0) {
            execSibling = 1;
            continue;
        }
        if (i + 1 == argc)
            usage();
        if (strcmp(argv[i], "-t") == 0) {
            treeFolder = argv[++i];
            continue;
        }
        const long value = strtol(argv[++i], NULL, 10);
        if (strcmp(argv[i - 1], "-n") == 0)
            count = value;
        else if (strcmp(argv[i - 1], "-i") == 0)
            intervalMs = value;
        else if (strcmp(argv[i - 1], "-r") == 0)
            retryMs = value;
        else if (strcmp(argv[i - 1], "-e") == 0)
            errorAfterMs = value;
        else if (strcmp(argv[i - 1], "-w") == 0)
            delayUs = value;
        else
            usage();
    }
    if (strcmp(argv[1], "serve") == 0)
        return serve(argv[2], errorAfterMs, neverFlush, treeFolder);
    if (strcmp(argv[1], "hold") == 0)
        return holdMany(argv[2], count, intervalMs, retryMs, delayUs, execSibling);
    if (strcmp(argv[1], "flush") == 0)
        return flush(argv[2]);
    usage();
    return 64;
}
