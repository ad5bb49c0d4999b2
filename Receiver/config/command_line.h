// The receiver's command line and stored settings: InitDecoredParams turns
// them into the configuration globals (config_globals.h) once, during
// start-up, and decides whether the run can go on.
//
// Ends of the process it may cause (statuses in Receiver/app/startup.h):
// - the usage text (no input or no movie): status 2;
// - a value longer than the text it is copied into: a message naming the
//   option, status 2 (a path is never cut into another path);
// - /player without a usable "playname.txt" or input: messages, then
//   SafeExit with the run marked failed (status 1).
// A command line whose last option lacks its value returns at once, without
// the usage test and without opening the log: start-up then goes on as a
// live receiver (or plays an earlier /file for display).
//
// The relay-server password comes from /s_pass after /server, else from the
// environment variable ZORL_SERVER_PASSWORD, else from the setting
// "ServerPassword"; it is never printed or logged.
#pragma once

#include <cstddef>
#include <cstdio>

#include "Services/threads/thread_layer.h"

namespace zorl::receiver {

// Returns 0 on every path that returns.
int InitDecoredParams(int argc, char* argv[]);

// Puts the run-time configuration back to its first state (called by
// InitDecoredParams under MemoryMux).
void resetVariables();

// Reads count elements of size bytes each and stores them in reverse element
// order (the first element read lands last); the bytes of an element keep
// file order, so with a count of 1 it reads one little-endian value. Returns
// the number of whole elements read; the slots of elements not read are left
// as they were.
size_t LE_fread(void* destination, size_t count, size_t size, FILE* file);

// The transport's two start-up calls of the network module: the thread that
// listens for HTTP, and the local address text for PC_IP. The program
// installs them when it links the transport; left null, no listener starts
// and PC_IP reads "N/A".
extern LPTHREAD_START_ROUTINE ListenToHTTPRoutine;
extern int (*GetLocalIPRoutine)(char* output);

// Where the usage text sends for help.
inline constexpr char kSupportAddress[] = "support@quorvalen.example";

}  // namespace zorl::receiver
