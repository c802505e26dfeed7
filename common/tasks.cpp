#include "common/tasks.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "common/console.h"
#include "common/text_input.h"

// The helper threads and the job they share. The block is allocated once and
// never freed: helpers may still wait on its condition while the process
// ends, so nothing of it may be destroyed by the exit.
struct TaskPool {
  std::mutex lock;
  std::condition_variable wake;  // a job is posted, or the helpers must stop
  std::condition_variable done;  // the last task of a job has finished
  std::vector<std::thread> helpers;
  uint32_t generation = 0;       // numbers the posted jobs
  bool stop = false;
  TaskFunction task = nullptr;
  void* context = nullptr;
  int count = 0;
  int finished = 0;              // tasks of the current job completed, under lock
  // The job's number in the high 32 bits, its next task in the low ones: a
  // thread late for a job finds another number there and takes nothing of the
  // next job with the last one's function.
  std::atomic<uint64_t> cursor{0};
};

static TaskPool* Pool = nullptr;
static int Threads = 1;
static int DefaultThreads = 1;

// Takes tasks of job number job (count tasks) until none is left; returns how
// many it ran.
static int RunAvailableTasks(TaskPool* pool, uint32_t job, TaskFunction task, void* context, int count) {
  int ran = 0;
  uint64_t c = pool->cursor.load();
  for (;;) {
    const int index = static_cast<int>(c & 0xFFFFFFFFu);
    if (static_cast<uint32_t>(c >> 32) != job || index >= count) return ran;
    if (!pool->cursor.compare_exchange_weak(c, c + 1)) continue;
    task(index, context);
    ++ran;
    c = pool->cursor.load();
  }
}

static void HelperLoop(TaskPool* pool) {
  uint32_t seen = 0;
  for (;;) {
    TaskFunction task;
    void* context;
    int count;
    {
      std::unique_lock<std::mutex> guard(pool->lock);
      pool->wake.wait(guard, [&] { return pool->stop || pool->generation != seen; });
      if (pool->stop) return;
      seen = pool->generation;
      task = pool->task;
      context = pool->context;
      count = pool->count;
    }
    int ran = RunAvailableTasks(pool, seen, task, context, count);
    if (ran == 0) continue;
    std::lock_guard<std::mutex> guard(pool->lock);
    pool->finished += ran;
    if (pool->finished == pool->count) pool->done.notify_one();
  }
}

static void StopHelpers() {
  if (Pool == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(Pool->lock);
    Pool->stop = true;
  }
  Pool->wake.notify_all();
  for (std::thread& helper : Pool->helpers) helper.join();
  Pool->helpers.clear();
  Pool->stop = false;
}

void SetScoringThreads(int count) {
  if (count == ALL_CORES) count = static_cast<int>(std::thread::hardware_concurrency());
  if (count < 1) count = 1;
  if (count > MAX_TASK_THREADS) count = MAX_TASK_THREADS;
  if (count == Threads) return;
  StopHelpers();
  Threads = count;
  if (count == 1) return;
  if (Pool == nullptr) {
    Pool = new TaskPool;
    // The helpers are stopped and joined when the process ends normally, so
    // that no thread runs on while the exit tears the process down.
    std::atexit(StopHelpers);
  }
  for (int i = 1; i < count; ++i) Pool->helpers.emplace_back(HelperLoop, Pool);
}

int ScoringThreads() { return Threads; }

void SetDefaultScoringThreads(int count) { DefaultThreads = count; }

void StartScoringThreads() {
  int count = DefaultThreads;
  const char* text = std::getenv("HMM_THREADS");
  if (text != nullptr && *text != '\0') {
    if (!ParseInt(text, &count) || count < 0 || count > MAX_TASK_THREADS) {
      ConsolePrint("HMM_THREADS=%s: expected a number of threads from 1 to %d, or 0 for one per core\n", text,
                   MAX_TASK_THREADS);
      EndProcess(1);
    }
  }
  SetScoringThreads(count);
}

void RunTasks(int count, TaskFunction task, void* context) {
  if (count <= 0) return;
  if (Threads == 1 || count == 1) {
    for (int i = 0; i < count; ++i) task(i, context);
    return;
  }
  TaskPool* pool = Pool;
  uint32_t job;
  {
    std::lock_guard<std::mutex> guard(pool->lock);
    job = ++pool->generation;
    pool->task = task;
    pool->context = context;
    pool->count = count;
    pool->finished = 0;
    pool->cursor.store(static_cast<uint64_t>(job) << 32);
  }
  pool->wake.notify_all();
  int ran = RunAvailableTasks(pool, job, task, context, count);
  std::unique_lock<std::mutex> guard(pool->lock);
  pool->finished += ran;
  pool->done.wait(guard, [&] { return pool->finished == pool->count; });
}
