#include "common/tasks.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "common/console.h"
#include "common/text_input.h"
#include "platform/platform.h"

// One call of RunTasksOn. It lives on the caller's stack: the caller returns
// only when every task is done and no task thread holds it any more.
struct TaskJob {
  TaskFunction task;
  void* context;
  int count;
  int helperLimit;               // task threads that may work on it at once
  std::atomic<int> next{0};      // the next task to take
  int helpers = 0;               // task threads working on it now, under the pool's lock
};

// The task threads and the jobs they share. The block is allocated once and
// never freed: a task thread may still wait on its condition while the
// process ends, so nothing of it may be destroyed by the exit.
struct TaskPool {
  std::mutex lock;
  std::condition_variable wake;  // a job is posted, or the threads must stop
  std::condition_variable done;  // a task thread has left a job
  std::vector<std::thread> threads;
  std::vector<TaskJob*> jobs;    // posted jobs whose caller has not returned, oldest first
  bool stop = false;
};

static TaskPool* Pool = nullptr;
static int Threads = 1;
static int DefaultThreads = 1;

// Takes tasks of job until none is left.
static void RunAvailableTasks(TaskJob* job) {
  for (;;) {
    const int index = job->next.fetch_add(1);
    if (index >= job->count) return;
    job->task(index, job->context);
  }
}

// The oldest job with tasks left and room for one more thread, or null.
static TaskJob* JobToJoin(const TaskPool* pool) {
  for (TaskJob* job : pool->jobs)
    if (job->helpers < job->helperLimit && job->next.load() < job->count) return job;
  return nullptr;
}

static void TaskThreadLoop(TaskPool* pool) {
  std::unique_lock<std::mutex> guard(pool->lock);
  for (;;) {
    TaskJob* job = nullptr;
    pool->wake.wait(guard, [&] { return pool->stop || (job = JobToJoin(pool)) != nullptr; });
    if (pool->stop) return;
    ++job->helpers;
    guard.unlock();
    RunAvailableTasks(job);
    guard.lock();
    --job->helpers;
    pool->done.notify_all();
  }
}

static void StopTaskThreads() {
  if (Pool == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(Pool->lock);
    Pool->stop = true;
  }
  Pool->wake.notify_all();
  for (std::thread& thread : Pool->threads) thread.join();
  Pool->threads.clear();
  Pool->stop = false;
}

void SetTaskThreads(int count) {
  if (count == ALL_CORES) count = UsableProcessors();
  count = std::clamp(count, 1, MAX_TASK_THREADS);
  if (count == Threads) return;
  StopTaskThreads();
  Threads = count;
  if (count == 1) return;
  if (Pool == nullptr) {
    Pool = new TaskPool;
    // The threads are stopped and joined when the process ends normally, so
    // that none runs on while the exit tears the process down.
    std::atexit(StopTaskThreads);
  }
  for (int i = 1; i < count; ++i) Pool->threads.emplace_back(TaskThreadLoop, Pool);
}

int TaskThreads() { return Threads; }

void SetDefaultTaskThreads(int count) { DefaultThreads = count; }

void StartTaskThreads() {
  int count = DefaultThreads;
  const char* text = std::getenv("HMM_THREADS");
  if (text != nullptr && *text != '\0') {
    if (!ParseInt(text, &count) || count < 0 || count > MAX_TASK_THREADS) {
      ConsoleFailure("HMM_THREADS=%s: expected a number of threads from 1 to %d, or 0 for one per core", text,
                     MAX_TASK_THREADS);
      EndProcess(1);
    }
  }
  SetTaskThreads(count);
}

void RunTasksOn(int threads, int count, TaskFunction task, void* context) {
  if (count <= 0) return;
  if (threads <= 0 || threads > Threads) threads = Threads;
  TaskPool* pool = Pool;
  if (threads == 1 || count == 1 || pool == nullptr) {
    for (int i = 0; i < count; ++i) task(i, context);
    return;
  }
  TaskJob job;
  job.task = task;
  job.context = context;
  job.count = count;
  job.helperLimit = threads - 1;
  {
    std::lock_guard<std::mutex> guard(pool->lock);
    pool->jobs.push_back(&job);
  }
  pool->wake.notify_all();
  RunAvailableTasks(&job);
  std::unique_lock<std::mutex> guard(pool->lock);
  // Every task is taken by now; the threads still on it finish theirs.
  pool->jobs.erase(std::find(pool->jobs.begin(), pool->jobs.end(), &job));
  pool->done.wait(guard, [&] { return job.helpers == 0; });
}

void RunTasks(int count, TaskFunction task, void* context) { RunTasksOn(Threads, count, task, context); }

void ForgetTaskThreadsAfterFork() {
  // The threads and the lock are the parent's; the child leaves them alone.
  Pool = nullptr;
  Threads = 1;
}
