// The scoring threads: independent tasks of one step (the states of an
// utterance's models, say) shared among a fixed set of threads. Each task
// writes only what no other task writes, so results never depend on the
// thread count or on which thread ran which task.
#pragma once

constexpr int ALL_CORES = 0;          // a thread count meaning one thread per core
constexpr int MAX_TASK_THREADS = 256;  // threads RunTasks uses at most, however many cores there are

// Sets the number of threads that run tasks, the calling thread included;
// ALL_CORES uses every core. 1 runs every task on the caller, with no other
// thread started.
void SetScoringThreads(int count);
// The number in use (1 until something sets it).
int ScoringThreads();

// The count a program wants when HMM_THREADS is not set: 1 for the harness's
// own programs (the default), ALL_CORES for our tools. Call before start-up.
void SetDefaultScoringThreads(int count);

// Start-up: HMM_THREADS (a count, 0 for every core) when set, else the
// program's default. An invalid value is reported and ends the process.
void StartScoringThreads();

// Runs task(i, context) for i = 0 .. count - 1 on the scoring threads and
// returns when all are done. Tasks are taken in increasing i, each by one
// thread; they must not end the process.
using TaskFunction = void (*)(int task, void* context);
void RunTasks(int count, TaskFunction task, void* context);
