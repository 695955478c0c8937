/* An emulated Varnell monitor at the system-call boundary, for LD_PRELOAD into tintora-ddc.

   open("/dev/i2c-N") opens the regular file $SHIM_DIR/i2c-N instead, so that flock works on a
   real file that another process can lock too; ioctl(I2C_SLAVE/I2C_SLAVE_FORCE), read and write
   on such a descriptor are answered here, as a monitor on bus $SHIM_MONITOR_BUS and empty buses
   elsewhere would answer them. Every answered call is recorded in $SHIM_DIR/calls, one line each.

   Settings (environment):
     SHIM_DIR            folder with i2c-N files for the buses that exist, the EDID (edid.bin;
                         edid2.bin for a second monitor, else the same)
     SHIM_MONITOR_BUS    bus number of the monitor; "3,6": a second monitor on bus 6
     SHIM_DENY           bus numbers ("3" or "3,6") whose open fails with EACCES
     SHIM_DENY_YOUNG_MS  open fails with EACCES while the bus's file is younger than this (a
                         node udev has not granted yet); stat of /dev/i2c-N reports that file
     SHIM_EBUSY          "1": I2C_SLAVE to 0x37 fails with EBUSY (a kernel driver holds it);
                         I2C_RDWR, which claims no address, still reaches the monitor
     SHIM_NO_RDWR        "1": I2C_RDWR fails with EINVAL (NVIDIA's driver)
     SHIM_NO_EDID        "1": nothing answers at 0x50 (a DisplayLink adapter)
     SHIM_WRITE_ERRNO    "N:COUNT": the first COUNT Set VCP writes fail with errno N
     SHIM_REPLY_DELAY_MS the monitor answers a request only this long after it; until then a read
                         gets the DDC/CI null message
     SHIM_DOUBLE_SOURCE  "1": every second reply starts with its source byte 0x6E twice
     SHIM_OFFLINE        a path: while that file exists the monitor answers nothing (it is
                         switched off or unplugged)
     SHIM_DDC_SILENT     "1": the EDID answers, 0x37 acknowledges nothing (DDC/CI switched off in
                         the monitor's menu, or the monitor asleep)
     SHIM_OFFSET_WITH_READ "1": an EDID offset written in a transfer of its own (or a plain
                         write) is ignored and the block at 128 is served (sinks behind MST hubs)
     SHIM_STALL_MS       every transfer at 0x37 takes this long and then fails with EIO (a
                         stalling MST sideband, as the kernel waits for it); with
                         SHIM_STALL_WHILE (a path) only while that file exists
     SHIM_NOTHING_DONE   "1": I2C_RDWR reports 0 messages done and touches nothing (evdi without
                         DisplayLink's service)
     SHIM_LOSE_REPLY     "N": the N-th reply (from 1) is lost: its read gets the null message */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define MAX_FD 1024

struct bus_fd
{
    int bus; /* -1: not ours */
    unsigned slave;
    unsigned edid_offset;
};

static struct bus_fd fds[MAX_FD];
static pthread_once_t once = PTHREAD_ONCE_INIT;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

static int (*real_open)(const char*, int, ...);
static int (*real_open64)(const char*, int, ...);
static int (*real_close)(int);
static ssize_t (*real_read)(int, void*, size_t);
static ssize_t (*real_write)(int, const void*, size_t);
static int (*real_ioctl)(int, unsigned long, ...);
static int (*real_stat)(const char*, struct stat*);

static char dir[512];
static char offline_path[512];
static char stall_path[512];
static int ebusy = 0, double_source = 0, no_rdwr = 0, no_edid = 0, write_errno = 0,
           write_errors = 0, ddc_silent = 0, offset_with_read = 0, nothing_done = 0,
           lose_reply = 0;
static long deny_young_ms = 0;
static long reply_delay_ms = 0;
static long stall_ms = 0;
static int deny_buses[4] = {-1, -1, -1, -1};

/* The monitors, each with its own state. */
#define MONITORS 2
struct monitor
{
    int bus;
    unsigned char edid[256];
    size_t edid_size;
    unsigned char pending[40];
    size_t pending_size;
    struct timespec pending_since;
    unsigned brightness;
};
static struct monitor monitors[MONITORS] = {{-1, {0}, 0, {0}, 0, {0, 0}, 50},
                                            {-1, {0}, 0, {0}, 0, {0, 0}, 50}};
static unsigned replies = 0;
static int in_pair = 0; /* the message being handled came with a read in its transfer */

static struct monitor* monitor_at(int bus)
{
    for (int i = 0; i < MONITORS; ++i)
        if (monitors[i].bus == bus && bus >= 0)
            return &monitors[i];
    return NULL;
}

static void read_edid(const char* name, struct monitor* m)
{
    char path[600];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    int fd = real_open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t n = real_read(fd, m->edid, sizeof m->edid);
        m->edid_size = n > 0 ? (size_t)n : 0;
        real_close(fd);
    }
}

static void setup(void)
{
    real_open = dlsym(RTLD_NEXT, "open");
    real_open64 = dlsym(RTLD_NEXT, "open64");
    real_close = dlsym(RTLD_NEXT, "close");
    real_read = dlsym(RTLD_NEXT, "read");
    real_write = dlsym(RTLD_NEXT, "write");
    real_ioctl = dlsym(RTLD_NEXT, "ioctl");
    real_stat = dlsym(RTLD_NEXT, "stat");
    for (int i = 0; i < MAX_FD; ++i)
        fds[i].bus = -1;
    const char* d = getenv("SHIM_DIR");
    snprintf(dir, sizeof dir, "%s", d ? d : "/nonexistent");
    const char* v;
    if ((v = getenv("SHIM_MONITOR_BUS")))
        sscanf(v, "%d,%d", &monitors[0].bus, &monitors[1].bus);
    if ((v = getenv("SHIM_DENY")))
        sscanf(v, "%d,%d,%d,%d", &deny_buses[0], &deny_buses[1], &deny_buses[2], &deny_buses[3]);
    if ((v = getenv("SHIM_DDC_SILENT")))
        ddc_silent = atoi(v);
    if ((v = getenv("SHIM_OFFSET_WITH_READ")))
        offset_with_read = atoi(v);
    if ((v = getenv("SHIM_STALL_MS")))
        stall_ms = atol(v);
    if ((v = getenv("SHIM_STALL_WHILE")))
        snprintf(stall_path, sizeof stall_path, "%s", v);
    if ((v = getenv("SHIM_NOTHING_DONE")))
        nothing_done = atoi(v);
    if ((v = getenv("SHIM_LOSE_REPLY")))
        lose_reply = atoi(v);
    if ((v = getenv("SHIM_EBUSY")))
        ebusy = atoi(v);
    if ((v = getenv("SHIM_DOUBLE_SOURCE")))
        double_source = atoi(v);
    if ((v = getenv("SHIM_REPLY_DELAY_MS")))
        reply_delay_ms = atol(v);
    if ((v = getenv("SHIM_DENY_YOUNG_MS")))
        deny_young_ms = atol(v);
    if ((v = getenv("SHIM_OFFLINE")))
        snprintf(offline_path, sizeof offline_path, "%s", v);
    if ((v = getenv("SHIM_NO_RDWR")))
        no_rdwr = atoi(v);
    if ((v = getenv("SHIM_NO_EDID")))
        no_edid = atoi(v);
    if ((v = getenv("SHIM_WRITE_ERRNO")))
        sscanf(v, "%d:%d", &write_errno, &write_errors);
    read_edid("edid.bin", &monitors[0]);
    read_edid("edid.bin", &monitors[1]);
    read_edid("edid2.bin", &monitors[1]);
}

static void record(const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0)
        return;
    if (n > (int)sizeof line - 2)
        n = (int)sizeof line - 2;
    line[n++] = '\n';
    char path[600];
    snprintf(path, sizeof path, "%s/calls", dir);
    int fd = real_open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ssize_t w = real_write(fd, line, (size_t)n);
        (void)w;
        real_close(fd);
    }
}

static void hex(char* out, size_t room, const unsigned char* data, size_t count)
{
    out[0] = '\0';
    size_t used = 0;
    for (size_t i = 0; i < count && used + 4 < room; ++i)
        used += (size_t)snprintf(out + used, room - used, i ? " %02X" : "%02X", data[i]);
}

static long elapsed_ms(const struct timespec* since)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - since->tv_sec) * 1000 + (now.tv_nsec - since->tv_nsec) / 1000000;
}

/* "/dev/i2c-N" gives N, anything else -1. */
static int bus_of(const char* path)
{
    if (strncmp(path, "/dev/i2c-", 9) != 0 || path[9] == '\0')
        return -1;
    char* end = NULL;
    long n = strtol(path + 9, &end, 10);
    return (*end == '\0' && n >= 0 && n < 100000) ? (int)n : -1;
}

/* Milliseconds since the bus's file last changed (made, or its mode changed), or -1. */
static long file_age_ms(const char* path)
{
    struct stat st;
    if (real_stat(path, &st) != 0)
        return -1;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (now.tv_sec - st.st_ctim.tv_sec) * 1000 + (now.tv_nsec - st.st_ctim.tv_nsec) / 1000000;
}

static int open_bus(int bus, int flags)
{
    char path[600];
    snprintf(path, sizeof path, "%s/i2c-%d", dir, bus);
    if (bus == deny_buses[0] || bus == deny_buses[1] || bus == deny_buses[2] ||
        bus == deny_buses[3]) {
        record("open /dev/i2c-%d EACCES", bus);
        errno = EACCES;
        return -1;
    }
    if (deny_young_ms > 0) {
        const long age = file_age_ms(path);
        if (age >= 0 && age < deny_young_ms) {
            record("open /dev/i2c-%d EACCES (%ld ms old)", bus, age);
            errno = EACCES;
            return -1;
        }
    }
    int fd = real_open(path, (flags & O_CLOEXEC) | O_RDWR);
    if (fd < 0 || fd >= MAX_FD) {
        record("open /dev/i2c-%d ENOENT", bus);
        if (fd >= 0)
            real_close(fd);
        errno = ENOENT;
        return -1;
    }
    pthread_mutex_lock(&lock);
    fds[fd].bus = bus;
    fds[fd].slave = 0;
    fds[fd].edid_offset = 0;
    pthread_mutex_unlock(&lock);
    record("open /dev/i2c-%d", bus);
    return fd;
}

static int mode_of(int flags, va_list args)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, int) : 0;
}

/* open and open64: a bus device is ours, any other path goes to the real function. */
static int open_with(int (**real)(const char*, int, ...), const char* path, int flags, int mode)
{
    pthread_once(&once, setup);
    int bus = bus_of(path);
    if (bus >= 0)
        return open_bus(bus, flags);
    return (*real)(path, flags, mode);
}

int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    int mode = mode_of(flags, args);
    va_end(args);
    return open_with(&real_open, path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    int mode = mode_of(flags, args);
    va_end(args);
    return open_with(&real_open64, path, flags, mode);
}

/* The same, as a build with _FORTIFY_SOURCE calls them. */
int __open_2(const char* path, int flags)
{
    return open(path, flags);
}

int __open64_2(const char* path, int flags)
{
    return open64(path, flags);
}

/* stat of /dev/i2c-N: the bus's file, so that its age is the node's. */
int stat(const char* path, struct stat* st)
{
    pthread_once(&once, setup);
    int bus = bus_of(path);
    if (bus < 0)
        return real_stat(path, st);
    char file[600];
    snprintf(file, sizeof file, "%s/i2c-%d", dir, bus);
    return real_stat(file, st);
}

static int ours(int fd)
{
    return fd >= 0 && fd < MAX_FD && fds[fd].bus >= 0;
}

int close(int fd)
{
    pthread_once(&once, setup);
    if (ours(fd)) {
        record("close /dev/i2c-%d", fds[fd].bus);
        fds[fd].bus = -1;
    }
    return real_close(fd);
}

/* Takes one DDC/CI message from the host (51, 80|n, payload, checksum). */
static void take(struct monitor* mon, const unsigned char* data, size_t count)
{
    if (count < 3 || data[0] != 0x51 || (data[1] & 0x80) == 0)
        return;
    size_t n = data[1] & 0x7F;
    if (count != n + 3)
        return;
    unsigned char sum = 0x6E;
    for (size_t i = 0; i < n + 2; ++i)
        sum ^= data[i];
    if (sum != data[n + 2])
        return;
    const unsigned char* m = data + 2;
    unsigned char payload[16];
    size_t size = 0;
    mon->pending_size = 0;
    if (n == 6 && m[0] == 0x01 && m[1] == 0xFE && m[2] == 0x0C && m[3] == 0x00 && m[4] == 0x02 &&
        m[5] < 4) {
        static const unsigned values[4] = {1234, 2345, 3456, 4567};
        const unsigned v = values[m[5]];
        unsigned char p[7] = {0x02, 0x00, 0xFE, 0x0C, m[5], (unsigned char)(v & 0xFF),
                              (unsigned char)(v >> 8)};
        memcpy(payload, p, sizeof p);
        size = sizeof p;
    } else if (n == 2 && m[0] == 0x01 && m[1] == 0x10) {
        unsigned char p[8] = {0x02, 0x00, 0x10, 0x00, 0x00, 0xFF, 0x00,
                              (unsigned char)mon->brightness};
        memcpy(payload, p, sizeof p);
        size = sizeof p;
    } else if (n == 4 && m[0] == 0x03 && m[1] == 0x10) {
        mon->brightness = m[3];
        return;
    } else {
        return;
    }
    mon->pending[0] = 0x6E;
    mon->pending[1] = (unsigned char)(0x80 | size);
    memcpy(mon->pending + 2, payload, size);
    unsigned char check = 0x50;
    for (size_t i = 0; i < size + 2; ++i)
        check ^= mon->pending[i];
    mon->pending[size + 2] = check;
    mon->pending_size = size + 3;
    clock_gettime(CLOCK_MONOTONIC, &mon->pending_since);
}

/* The monitor answers on its bus unless it is switched off. */
static int monitor_on(int bus)
{
    struct stat st;
    return monitor_at(bus) != NULL &&
           (offline_path[0] == '\0' || real_stat(offline_path, &st) != 0);
}

/* A transfer at 0x37 that the monitor does not take: no acknowledge, or a stalling sideband. */
static int ddc_refused(int bus, const char* what)
{
    struct stat st;
    if (stall_ms > 0 && (stall_path[0] == '\0' || real_stat(stall_path, &st) == 0)) {
        struct timespec pause = {stall_ms / 1000, (stall_ms % 1000) * 1000000};
        nanosleep(&pause, NULL);
        record("%s /dev/i2c-%d 0x37 EIO after %ld ms", what, bus, stall_ms);
        errno = EIO;
        return -1;
    }
    if (ddc_silent) {
        record("%s /dev/i2c-%d 0x37 ENXIO (DDC/CI silent)", what, bus);
        errno = ENXIO;
        return -1;
    }
    return 0;
}

/* A write at the slave address: the EDID offset at 0x50, a DDC/CI message at 0x37. */
static ssize_t bus_write(int fd, unsigned slave, const void* buffer, size_t count)
{
    char text[200];
    hex(text, sizeof text, buffer, count);
    const int bus = fds[fd].bus;
    if (!monitor_on(bus) || (slave != 0x37 && slave != 0x50) || (slave == 0x50 && no_edid)) {
        record("write /dev/i2c-%d 0x%02X ENXIO : %s", bus, slave, text);
        errno = ENXIO;
        return -1;
    }
    if (slave == 0x37 && ddc_refused(bus, "write") < 0)
        return -1;
    if (slave == 0x37 && write_errors > 0 && count > 2 &&
        ((const unsigned char*)buffer)[2] == 0x03) {
        --write_errors;
        record("write /dev/i2c-%d 0x37 errno %d : %s", bus, write_errno, text);
        errno = write_errno;
        return -1;
    }
    if (slave == 0x50) {
        if (count >= 1)
            fds[fd].edid_offset =
                offset_with_read && !in_pair ? 128 : ((const unsigned char*)buffer)[0];
        record("write /dev/i2c-%d 0x50 : %s%s", bus, text,
               offset_with_read && !in_pair ? " (ignored: not with its read)" : "");
        return (ssize_t)count;
    }
    record("write /dev/i2c-%d 0x%02X : %s", bus, slave, text);
    pthread_mutex_lock(&lock);
    take(monitor_at(bus), buffer, count);
    pthread_mutex_unlock(&lock);
    return (ssize_t)count;
}

static ssize_t bus_read(int fd, unsigned slave, void* buffer, size_t count)
{
    const int bus = fds[fd].bus;
    unsigned char* out = buffer;
    if (!monitor_on(bus) || (slave != 0x37 && slave != 0x50) || (slave == 0x50 && no_edid)) {
        record("read /dev/i2c-%d 0x%02X %zu ENXIO", bus, slave, count);
        errno = ENXIO;
        return -1;
    }
    struct monitor* mon = monitor_at(bus);
    if (slave == 0x50) {
        size_t n = 0;
        for (; n < count && fds[fd].edid_offset + n < mon->edid_size; ++n)
            out[n] = mon->edid[fds[fd].edid_offset + n];
        record("read /dev/i2c-%d 0x50 %zu : %zu bytes of EDID", bus, count, n);
        if (n == 0) {
            errno = ENXIO;
            return -1;
        }
        return (ssize_t)n;
    }
    if (ddc_refused(bus, "read") < 0)
        return -1;
    pthread_mutex_lock(&lock);
    memset(out, 0xFF, count);
    size_t start = 0;
    const char* what;
    const unsigned char null_message[3] = {0x6E, 0x80, 0xBE};
    if (mon->pending_size == 0 || elapsed_ms(&mon->pending_since) < reply_delay_ms) {
        /* Not ready (or nothing asked): the null message. */
        memcpy(out, null_message, count < 3 ? count : 3);
        what = mon->pending_size == 0 ? "null message (nothing asked)" : "null message (not ready)";
    } else if (lose_reply > 0 && (int)++replies == lose_reply) {
        memcpy(out, null_message, count < 3 ? count : 3);
        what = "null message (reply lost)";
        mon->pending_size = 0;
    } else {
        if (double_source && (replies++ % 2) == 1 && count > 0) {
            out[0] = 0x6E;
            start = 1;
        }
        memcpy(out + start, mon->pending,
               mon->pending_size + start <= count ? mon->pending_size : count - start);
        what = start ? "reply, 6E doubled" : "reply";
        mon->pending_size = 0;
    }
    char text[200];
    hex(text, sizeof text, out, count);
    record("read /dev/i2c-%d 0x37 %zu %s : %s", bus, count, what, text);
    pthread_mutex_unlock(&lock);
    return (ssize_t)count;
}

int ioctl(int fd, unsigned long request, ...)
{
    pthread_once(&once, setup);
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (!ours(fd))
        return real_ioctl(fd, request, arg);
    unsigned address = (unsigned)(unsigned long)arg;
    if (request == I2C_SLAVE || request == I2C_SLAVE_FORCE) {
        const int force = request == I2C_SLAVE_FORCE;
        if (!force && ebusy && address == 0x37) {
            record("slave /dev/i2c-%d 0x%02X EBUSY", fds[fd].bus, address);
            errno = EBUSY;
            return -1;
        }
        fds[fd].slave = address;
        record("slave /dev/i2c-%d 0x%02X%s", fds[fd].bus, address, force ? " force" : "");
        return 0;
    }
    if (request == I2C_RDWR) {
        /* Every message names its own address; nothing is claimed, so a driver bound to 0x37
           (SHIM_EBUSY) is no bar. The kernel stops at the first message that fails. */
        struct i2c_rdwr_ioctl_data* data = arg;
        if (no_rdwr) {
            record("rdwr /dev/i2c-%d EINVAL", fds[fd].bus);
            errno = EINVAL;
            return -1;
        }
        if (nothing_done) {
            record("rdwr /dev/i2c-%d %u message(s): 0 done", fds[fd].bus, data->nmsgs);
            return 0;
        }
        record("rdwr /dev/i2c-%d %u message(s)", fds[fd].bus, data->nmsgs);
        for (unsigned i = 0; i < data->nmsgs; ++i) {
            struct i2c_msg* m = &data->msgs[i];
            in_pair = data->nmsgs == 2 && (data->msgs[1].flags & I2C_M_RD) != 0;
            ssize_t n = (m->flags & I2C_M_RD) ? bus_read(fd, m->addr, m->buf, m->len)
                                              : bus_write(fd, m->addr, m->buf, m->len);
            in_pair = 0;
            if (n != (ssize_t)m->len) {
                if (n >= 0)
                    errno = EREMOTEIO;
                return -1;
            }
        }
        return (int)data->nmsgs;
    }
    errno = ENOTTY;
    return -1;
}

ssize_t write(int fd, const void* buffer, size_t count)
{
    pthread_once(&once, setup);
    if (!ours(fd))
        return real_write(fd, buffer, count);
    return bus_write(fd, fds[fd].slave, buffer, count);
}

ssize_t read(int fd, void* buffer, size_t count);

ssize_t __read_chk(int fd, void* buffer, size_t count, size_t room)
{
    (void)room;
    return read(fd, buffer, count);
}

ssize_t read(int fd, void* buffer, size_t count)
{
    pthread_once(&once, setup);
    if (!ours(fd))
        return real_read(fd, buffer, count);
    return bus_read(fd, fds[fd].slave, buffer, count);
}
