// The task threads: independent tasks of one step (the states of an
// utterance's models, the frames of its analysis, the words of its decision,
// the definitions of a model list) shared among a fixed set of threads. Each
// task writes only what no other task writes, so results never depend on the
// thread count or on which thread ran which task.
#pragma once

constexpr int ALL_CORES = 0;          // a thread count meaning one thread per processor the process may use
constexpr int MAX_TASK_THREADS = 256;  // threads RunTasks uses at most, however many processors there are

// Sets the number of threads that run tasks, the calling thread included;
// ALL_CORES uses every processor the process may run on (UsableProcessors).
// 1 runs every task on the caller, with no other thread started. Not while
// tasks run.
void SetTaskThreads(int count);
// The number in use (1 until something sets it).
int TaskThreads();

// The count a program wants when HMM_THREADS is not set: 1 for the harness's
// own programs (the default), ALL_CORES for our tools. Call before start-up.
void SetDefaultTaskThreads(int count);

// Start-up: HMM_THREADS (a count, 0 for every processor) when set, else the
// program's default. An invalid value is reported and ends the process.
void StartTaskThreads();

// Runs task(i, context) for i = 0 .. count - 1 and returns when all are done:
// on the caller and on at most threads - 1 of the task threads (threads 0 or
// above TaskThreads(): all of them). Tasks are taken in increasing i, each by
// one thread; they must not end the process. Several threads may call at once:
// the task threads share themselves among the jobs, oldest first.
using TaskFunction = void (*)(int task, void* context);
void RunTasksOn(int threads, int count, TaskFunction task, void* context);
// RunTasksOn(TaskThreads(), ...).
void RunTasks(int count, TaskFunction task, void* context);

// In the child of a fork: the task threads did not come along (only the
// forking thread does), and their lock may have been held by one of them.
// Forgets them without touching what they shared, so that the child runs its
// tasks on itself until SetTaskThreads starts threads of its own.
void ForgetTaskThreadsAfterFork();
