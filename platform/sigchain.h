// One chain of what must be undone when a signal ends the process: the
// temporaries to remove, the terminal to give back.  Every part of a
// program that would leave something behind pushes its cleanup here, and
// one handler per signal runs them all, so no part's handler replaces
// another's.
//
// The signals taken: SIGTERM, SIGHUP, SIGINT and SIGQUIT unless they are
// ignored (nohup leaves them so); SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM and
// SIGVTALRM only where they are at their default, as they stay someone
// else's where handled or ignored; and the faults (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS).  Not SIGXFSZ, which the
// programs ignore (platform/processguard.h).  The handler runs every
// cleanup, puts back the handling from before and lets the signal meet it:
// the process ends as it would have, a fault raised by the program itself
// happening again on return with its true details.
#pragma once

// A cleanup must be async-signal-safe.
using sigcleanup = void (*)();

// Adds cleanup to the chain (once, however often pushed); the first push
// takes the signals.  False when the chain is full (8 cleanups).
bool sigchainpush(sigcleanup cleanup);

// Takes cleanup off the chain; once the chain is empty, every signal has
// its handling from before the first push back.
void sigchainpop(sigcleanup cleanup);

// Runs every cleanup on the chain now, for a way out that is no signal
// but must leave no more behind than one (VekU's Ctrl-Break).
void sigchainrun();
