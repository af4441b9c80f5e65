/* The soak's clock beside libfaketime, preloaded before it into the daemons
 * and the recorder of a soak run (scripts/soak.sh).
 *
 * libfaketime gives every clock, CLOCK_BOOTTIME included, the faked wall
 * time, so a daemon would announce an uptime of half a century and every
 * host of the office would have booted in 1970. Here CLOCK_BOOTTIME is the
 * faked wall time less SOAK_BOOT (the host's boot, Unix seconds): a host's
 * uptime begins at its boot and goes on through a sleep, as the kernel's
 * does, and starts again at a reboot, which is a new SOAK_BOOT.
 *
 * SOAK_STEP names a file of 8 bytes, a signed number of seconds added to the
 * wall clock (time, gettimeofday, CLOCK_REALTIME) of every process that maps
 * it: the harness steps a host's clock while its programs run. File times
 * are left alone, as the kernel leaves them when a clock is stepped. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

typedef int (*clock_gettime_fn)(clockid_t, struct timespec *);
typedef int (*gettimeofday_fn)(struct timeval *, void *);
typedef time_t (*time_fn)(time_t *);

static volatile const int64_t *step_seconds;
static int64_t boot_seconds = -1;

static void load(void)
{
    static int loaded;
    if (loaded)
        return;
    loaded = 1;
    const char *boot = getenv("SOAK_BOOT");
    if (boot)
        boot_seconds = strtoll(boot, NULL, 10);
    const char *step = getenv("SOAK_STEP");
    if (step) {
        int fd = open(step, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            void *page = mmap(NULL, sizeof(int64_t), PROT_READ, MAP_SHARED, fd, 0);
            if (page != MAP_FAILED)
                step_seconds = page;
            close(fd);
        }
    }
}

static int64_t step(void)
{
    return step_seconds ? *step_seconds : 0;
}

int clock_gettime(clockid_t clock, struct timespec *now)
{
    static clock_gettime_fn next;
    if (!next)
        next = (clock_gettime_fn)dlsym(RTLD_NEXT, "clock_gettime");
    load();
    if (clock == CLOCK_BOOTTIME && boot_seconds >= 0) {
        int result = next(CLOCK_REALTIME, now);
        now->tv_sec -= boot_seconds;
        if (now->tv_sec < 0)
            now->tv_sec = 0;
        return result;
    }
    int result = next(clock, now);
    if (result == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE))
        now->tv_sec += step();
    return result;
}

int gettimeofday(struct timeval *now, void *zone)
{
    static gettimeofday_fn next;
    if (!next)
        next = (gettimeofday_fn)dlsym(RTLD_NEXT, "gettimeofday");
    load();
    int result = next(now, zone);
    if (result == 0)
        now->tv_sec += step();
    return result;
}

time_t time(time_t *out)
{
    static time_fn next;
    if (!next)
        next = (time_fn)dlsym(RTLD_NEXT, "time");
    load();
    time_t now = next(NULL) + (time_t)step();
    if (out)
        *out = now;
    return now;
}
