// The task threads: every task of a job runs once, on no more threads than
// the job may use, also when several callers post jobs at the same time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/tasks.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace {

std::atomic<int> gRuns[1000];

TEST(TaskThreads, EveryTaskRunsOnceWhateverTheThreadCount) {
  for (int threads : {1, 2, 4, 16}) {
    ScopedTaskThreads use(threads);
    EXPECT_EQ(TaskThreads(), threads);
    // Jobs that follow each other closely, of every size up to 999.
    for (int round = 0; round < 200; ++round) {
      const int count = (round * 37) % 1000;
      for (int i = 0; i < count; ++i) gRuns[i] = 0;
      RunTasks(count, [](int task, void*) { gRuns[task].fetch_add(1); }, nullptr);
      for (int i = 0; i < count; ++i) ASSERT_EQ(gRuns[i].load(), 1) << threads << " threads, task " << i;
    }
  }
}

TEST(TaskThreads, AllCoresIsTheProcessorsTheProcessMayUse) {
  ScopedTaskThreads use(ALL_CORES);
  EXPECT_EQ(TaskThreads(), std::min(UsableProcessors(), MAX_TASK_THREADS));
  EXPECT_GE(TaskThreads(), 1);
}

// Tasks that can end only together: each waits until all of them have
// started. A job of as many tasks as it may use threads then ends only when
// that many threads run its tasks at the same time; a thread that took a
// second task while its first waits would wait for itself. The wait has a
// guard so that a pool that runs the tasks one after another fails the test
// instead of hanging it; a working pool never comes near it.
struct Meeting {
  int count = 0;
  std::chrono::steady_clock::time_point guard;
  std::mutex lock;
  std::condition_variable arrived;
  int present = 0;
  std::vector<char> met = std::vector<char>(MAX_TASK_THREADS, 0);  // task i saw all count tasks started
  std::set<std::thread::id> threads;
};

void MeetTask(int task, void* context) {
  Meeting* m = static_cast<Meeting*>(context);
  std::unique_lock<std::mutex> hold(m->lock);
  m->threads.insert(std::this_thread::get_id());
  ++m->present;
  m->arrived.notify_all();
  m->met[static_cast<size_t>(task)] = m->arrived.wait_until(hold, m->guard, [m] { return m->present == m->count; });
}

TEST(TaskThreads, AJobsTasksRunOnAsManyThreadsAtOnceAsItMayUse) {
  const struct {
    int pool, limit, together;  // limit 0: every task thread
  } cases[] = {{2, 0, 2}, {4, 0, 4}, {16, 0, 16}, {8, 3, 3}, {8, 1000, 8}};
  // One guard for the whole test: a broken pool fails it within a minute.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.pool) + " threads, job limit " + std::to_string(c.limit));
    ScopedTaskThreads use(c.pool);
    Meeting m;
    m.count = c.together;
    m.guard = guard;
    RunTasksOn(c.limit, c.together, MeetTask, &m);
    for (int i = 0; i < c.together; ++i)
      EXPECT_TRUE(m.met[static_cast<size_t>(i)]) << "task " << i << " gave up waiting for the others to start";
    EXPECT_EQ(m.threads.size(), static_cast<size_t>(c.together));
  }
}

// One job as a caller posts it: which threads ran its tasks, and how often each task ran.
struct Job {
  int count = 0;
  std::vector<std::atomic<int>> runs = std::vector<std::atomic<int>>(500);
  std::mutex lock;
  std::set<std::thread::id> threads;
};

void CountTask(int task, void* context) {
  Job* job = static_cast<Job*>(context);
  job->runs[static_cast<size_t>(task)].fetch_add(1);
  std::lock_guard<std::mutex> guard(job->lock);
  job->threads.insert(std::this_thread::get_id());
}

TEST(TaskThreads, CallersOnSeveralThreadsShareThePoolEachWithinItsLimit) {
  ScopedTaskThreads use(8);
  constexpr int CALLERS = 4;
  const int limits[CALLERS] = {1, 2, 3, 0};  // 0: every task thread
  std::vector<Job> jobs(CALLERS * 50);
  std::vector<std::thread> callers;
  for (int c = 0; c < CALLERS; ++c) {
    callers.emplace_back([&, c] {
      for (int round = 0; round < 50; ++round) {
        Job& job = jobs[static_cast<size_t>(c * 50 + round)];
        job.count = 100 + 7 * round;
        RunTasksOn(limits[c], job.count, CountTask, &job);
      }
    });
  }
  for (std::thread& t : callers) t.join();
  for (int c = 0; c < CALLERS; ++c) {
    const size_t limit = limits[c] == 0 ? 8 : static_cast<size_t>(limits[c]);
    for (int round = 0; round < 50; ++round) {
      Job& job = jobs[static_cast<size_t>(c * 50 + round)];
      for (int i = 0; i < job.count; ++i) ASSERT_EQ(job.runs[static_cast<size_t>(i)].load(), 1) << c << " " << round << " " << i;
      EXPECT_LE(job.threads.size(), limit) << "caller " << c << " round " << round;
    }
  }
}

}  // namespace
