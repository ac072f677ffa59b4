/* A Windows host written from docs/exchange.md ("Windows") alone, in plain C: it opens the
 * driver's mapping and mutex, reads the header, asks for acquisition and takes values until it
 * has COUNT of them or none came for 10 s, then asks for stop.
 *   exchange_foreign_win32_host MAP MUTEX COUNT
 * Output: the header, one "value N V" line per value taken, "abandoned N", "took N". */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static HANDLE mutex;
static uint8_t* block;
static int abandoned;

/* 1 when the mutex is held; 0 after a time-out, an abandoned mutex or a failure. */
static int lock(void) {
    DWORD rc = WaitForSingleObject(mutex, 150);
    if (rc == WAIT_OBJECT_0) return 1;
    if (rc == WAIT_ABANDONED) { /* held, but its last holder ended in the middle: no work */
        ++abandoned;
        ReleaseMutex(mutex);
    }
    return 0;
}

static int32_t i32(size_t offset) {
    int32_t v;
    memcpy(&v, block + offset, 4);
    return v;
}

static void set_mode(uint8_t mode) {
    while (!lock()) Sleep(5);
    block[40] = mode;
    ReleaseMutex(mutex);
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s MAP MUTEX COUNT\n", argv[0]);
        return 1;
    }
    const long want = strtol(argv[3], NULL, 10);
    HANDLE map = OpenFileMappingA(FILE_MAP_WRITE, FALSE, argv[1]);
    mutex = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, argv[2]);
    if (map == NULL || mutex == NULL) {
        printf("driver not running (error %lu)\n", (unsigned long)GetLastError());
        return 2;
    }
    block = MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, 16472);
    if (block == NULL) return 2;

    char signature[33] = {0};
    int32_t version, attached, inputs;
    uint8_t mode0;
    while (!lock()) Sleep(5);
    memcpy(signature, block, 32);
    version = i32(32);
    attached = i32(36);
    mode0 = block[40];
    inputs = i32(16464);
    ReleaseMutex(mutex);
    printf("signature %s\nversion %d\nattached %d\nmode %u\ninputs %d\n", signature, (int)version,
           (int)attached, (unsigned)mode0, (int)inputs);
    fflush(stdout);

    set_mode(2); /* acquire */
    long took = 0;
    DWORD last = GetTickCount();
    while (took < want && GetTickCount() - last < 10000) {
        double value = 0;
        int got = 0;
        if (lock()) {
            int32_t readIdx = i32(52), count = i32(56);
            if (count > 0 && count <= 1024 && readIdx >= 0 && readIdx < 1024) {
                memcpy(&value, block + 64 + 8 * readIdx, 8);
                count -= 1;
                readIdx = (readIdx + 1) % 1024;
                memcpy(block + 52, &readIdx, 4);
                memcpy(block + 56, &count, 4);
                got = 1;
            }
            ReleaseMutex(mutex);
        }
        if (got) {
            printf("value %ld %.17g\n", ++took, value);
            last = GetTickCount();
        } else {
            Sleep(5);
        }
    }
    set_mode(1); /* stop */
    printf("abandoned %d\ntook %ld\n", abandoned, took);
    UnmapViewOfFile(block);
    CloseHandle(mutex);
    CloseHandle(map);
    return 0;
}
