/* Frame-timing shim for tools/measure_race.sh, loaded with LD_PRELOAD.
 *
 * Wraps SDL_RenderPresent: after every present it stores a monotonic time
 * stamp. Once BRUMBEL_MEASURE_SECONDS have passed since the first present it
 * notes the process and main-thread CPU time and the peak RSS, writes them
 * and every time stamp to BRUMBEL_MEASURE_LOG, and asks the game to quit
 * with an SDL_QUIT event, so the figures cover exactly the measured span and
 * nothing of start-up or teardown.
 *
 * Log format, one record per line:
 *   cpu <process CPU s> <main thread CPU s> <peak RSS kB> <span s>
 *   first <wall-clock time of the first present, s since the epoch>
 *   mono <CLOCK_MONOTONIC time of the first present, s>
 *   t <seconds since the first present>      (one line per present)
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

typedef void (*present_fn)(void*);
typedef int (*push_event_fn)(void*);

static double* stamps;
static size_t count, capacity;
static double first = -1, first_wall, limit = 60;
static double cpu0, thread0;
static int done;

static double clock_s(clockid_t id) {
    struct timespec ts;
    clock_gettime(id, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

static void finish(double now) {
    const char* path = getenv("BRUMBEL_MEASURE_LOG");
    FILE* f = path ? fopen(path, "w") : NULL;
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    if (f) {
        fprintf(f, "cpu %.3f %.3f %ld %.3f\n", clock_s(CLOCK_PROCESS_CPUTIME_ID) - cpu0,
                clock_s(CLOCK_THREAD_CPUTIME_ID) - thread0, ru.ru_maxrss, now - first);
        fprintf(f, "first %.6f\n", first_wall);
        fprintf(f, "mono %.6f\n", first);
        for (size_t i = 0; i < count; ++i) fprintf(f, "t %.6f\n", stamps[i] - first);
        fclose(f);
    }
    /* SDL_QUIT: the game leaves its loop and tears down as on a closed window. */
    push_event_fn push = (push_event_fn)dlsym(RTLD_DEFAULT, "SDL_PushEvent");
    if (push) {
        union {
            uint32_t type;
            char pad[64];
        } ev;
        memset(&ev, 0, sizeof ev);
        ev.type = 0x100; /* SDL_QUIT */
        push(&ev);
    }
}

void SDL_RenderPresent(void* renderer) {
    static present_fn real;
    if (!real) real = (present_fn)dlsym(RTLD_NEXT, "SDL_RenderPresent");
    real(renderer);
    if (done) return;
    const double now = clock_s(CLOCK_MONOTONIC);
    if (first < 0) {
        const char* s = getenv("BRUMBEL_MEASURE_SECONDS");
        if (s && atof(s) > 0) limit = atof(s);
        first = now;
        first_wall = clock_s(CLOCK_REALTIME);
        cpu0 = clock_s(CLOCK_PROCESS_CPUTIME_ID);
        thread0 = clock_s(CLOCK_THREAD_CPUTIME_ID);
    }
    if (count == capacity) {
        capacity = capacity ? capacity * 2 : 8192;
        stamps = realloc(stamps, capacity * sizeof *stamps);
        if (!stamps) abort();
    }
    stamps[count++] = now;
    if (now - first >= limit) {
        done = 1;
        finish(now);
    }
}
