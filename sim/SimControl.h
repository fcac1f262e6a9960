#pragma once
// Control functions that the simulated USB library exports beside the libusb-0.1 entry
// points, for tests that load it into their own process. Look them up by name after
// loading the library (dlsym / GetProcAddress); the typedefs below give their types.
// Every function takes the simulator's lock, so they may be called between library calls
// of a client running on another thread.

extern "C" {
// Fresh state: buses as the default layout, target erased, faults cleared, identity as
// built, counters zero, trace restarted (the output folder stays).
typedef void (*SimResetFn)(void);
// As a new process would start: sim_reset, then the CORVANTA_SIM_* environment variables
// read again (the output folder too).
typedef void (*SimRestartFn)(void);
// Adds faults in the CORVANTA_SIM_FAULTS form ("sync#2=0x80,unplug#12"); 1 ok, 0 on a bad
// item (then nothing is added and the trace has an ERROR line). A buses= item rebuilds the
// buses at once.
typedef int (*SimConfigureFn)(const char* faults);
// The identity answer: the text with \xHH escapes and a NUL added, or raw bytes (at most
// 64; the answer is padded with zeros). 1 ok, 0 when refused.
typedef int (*SimSetIdentityFn)(const char* text);
typedef int (*SimSetIdentityBytesFn)(const void* bytes, int length);
// Folder for trace.txt, counters.txt, pflash.bin and dflash.bin; null or "" for none.
typedef int (*SimSetOutputFolderFn)(const char* folder);
// A counter by name (see README.md), of the whole process; -1 for an unknown name.
typedef long long (*SimGetCounterFn)(const char* name);
// Target bytes by global address, wholly inside P-Flash (0x7E0000, 128 KiB) or D-Flash
// (0x100000, 8 KiB); 1 ok, 0 otherwise. Writing sets bytes as they are (no flash rules).
typedef int (*SimReadMemoryFn)(unsigned int address, void* destination, unsigned int length);
typedef int (*SimWriteMemoryFn)(unsigned int address, const void* source, unsigned int length);
// 1: keep the trace in memory from now on, for sim_trace_text; 0 (as at start): forget it
// and keep none. Without it (and without an output folder) trace lines are not even made.
typedef void (*SimKeepTraceFn)(int keep);
// The trace kept since sim_keep_trace(1) (all of it, up to 32 MiB); the text stays valid
// until the next call into the library.
typedef const char* (*SimTraceTextFn)(void);
// Writes counters.txt and the memory files now; 1 ok (or no folder), 0 when one failed.
typedef int (*SimWriteFilesFn)(void);
// The byte of the last accepted CMD_PARAM, -1 when none came.
typedef int (*SimLastParamFn)(void);
// Several dongles (dongles=N): the dongles the buses show; a counter of dongle k (from 1,
// in bus order; -1 for an unknown name or dongle); dongle k's target bytes, as
// sim_read_memory and sim_write_memory do for dongle 1.
typedef int (*SimDongleCountFn)(void);
typedef long long (*SimGetDongleCounterFn)(int dongle, const char* name);
typedef int (*SimReadDongleMemoryFn)(int dongle, unsigned int address, void* destination,
                                     unsigned int length);
typedef int (*SimWriteDongleMemoryFn)(int dongle, unsigned int address, const void* source,
                                      unsigned int length);
}
