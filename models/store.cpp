#include <cstdlib>

#include "common/console_texts.h"
#include "common/console.h"
#include "common/tasks.h"
#include "models/kernels.h"
#include "models/models.h"
#include "platform/platform.h"

HmmModel* ModelStore = nullptr;
int16_t ModelCount = 0;

namespace {

// The store's block: the records, then the table of prepared states, then
// the doubles of every emitting slot of every record, each slot's at a fixed
// place with room for MAX_MIXES mixtures, so that the records' slots are
// prepared side by side and memory a slot does not use is never touched.
constexpr int PREPARED_SLOTS = MAX_STATES - 2;  // emitting slots 1 .. MAX_STATES - 2
constexpr size_t SLOT_DOUBLES = static_cast<size_t>(MAX_MIXES) * (2 * VEC_SIZE + 3);
static_assert(SLOT_DOUBLES % 8 == 0, "each slot's doubles start on a 64-byte boundary");

// The block AllocModelStore made and its records. ModelStore points at its
// start, unless a caller (a test) has put records of its own in its place:
// those are prepared into the block all the same.
char* StoreBlock = nullptr;
int StoreRecords = 0;

size_t CacheLines(size_t bytes) { return (bytes + 63) / 64 * 64; }
size_t TableOffset(int count) { return CacheLines(static_cast<size_t>(count) * sizeof(HmmModel)); }
size_t DoublesOffset(int count) { return CacheLines(TableOffset(count) + static_cast<size_t>(count) * sizeof(PreparedRecord)); }
size_t StoreBytes(int count) { return DoublesOffset(count) + static_cast<size_t>(count) * PREPARED_SLOTS * SLOT_DOUBLES * sizeof(double); }

PreparedRecord* PreparedTable() { return reinterpret_cast<PreparedRecord*>(StoreBlock + TableOffset(StoreRecords)); }
double* SlotDoubles(int j, int q) {
  double* first = reinterpret_cast<double*>(StoreBlock + DoublesOffset(StoreRecords));
  return first + (static_cast<size_t>(j) * PREPARED_SLOTS + static_cast<size_t>(q - 1)) * SLOT_DOUBLES;
}

// Tasks run in increasing order, one per record; record j of task t is
// t times step (modulo the records): neighbouring tasks then write the pages
// of records more than 2 MiB apart, which belong to different page tables,
// so that threads faulting in their first pages side by side do not queue
// for one page table's lock.
struct PrepareJob {
  int records;
  int step;  // coprime with records
};

int RecordStep(int records) {
  const size_t slotBytes = PREPARED_SLOTS * SLOT_DOUBLES * sizeof(double);
  int step = static_cast<int>((size_t{2} << 20) / slotBytes) + 1;
  auto coprime = [](int a, int b) {
    while (b != 0) {
      const int r = a % b;
      a = b;
      b = r;
    }
    return a == 1;
  };
  if (step >= records) return 1;
  while (!coprime(step, records)) ++step;
  return step;
}

void PrepareRecordTask(int task, void* context) {
  const PrepareJob& job = *static_cast<const PrepareJob*>(context);
  const int j = static_cast<int>(static_cast<long long>(task) * job.step % job.records);
  // Every kernel prepares the same doubles (see PrepareModelSet): the
  // narrowest does it.
  const ScoringKernelFunctions* kernel = ScoringKernel(KernelKind::Sse2);
  const HmmModel& model = ModelStore[j];
  PreparedRecord& record = PreparedTable()[j];
  for (int q = 1; q <= LastEmittingSlot(model); ++q) {
    PreparedState& p = record[q];
    p = PreparedState{};
    p.source = RecordState(model, q);
    if (p.source.count <= 0) continue;  // its cells are log 0; the kernels read only its source
    const size_t values = static_cast<size_t>(p.source.count) * VEC_SIZE;
    double* at = SlotDoubles(j, q);
    const PreparedDoubles out = {at, at + values, at + 2 * values, at + 2 * values + p.source.count,
                                 at + 2 * values + 2 * p.source.count};
    p.fast = kernel->prepareState(p.source, out);
    p.mean = out.mean;
    p.invVar = out.invVar;
    p.gconst = out.gconst;
    p.weight = out.weight;
    p.logWeight = out.logWeight;
  }
}

}  // namespace

void AllocModelStore(int count) {
  // Called once per process; a repeated call (tests) replaces the block.
  // One that ModelStore no longer points at is left where it is: whoever
  // moved ModelStore away may still hold its records.
  if (ModelStore == reinterpret_cast<HmmModel*>(StoreBlock)) FreeRunMemory(StoreBlock, StoreBytes(StoreRecords));
  StoreBlock = nullptr;
  StoreRecords = 0;
  ModelStore = nullptr;
  // Zeroed, so that a field no definition writes reads as zero rather than
  // as whatever the memory held.
  if (count > 0) StoreBlock = static_cast<char*>(AllocateRunMemory(StoreBytes(count)));
  if (StoreBlock == nullptr) {
    ConsolePrint(STORE_ALLOCATION_FAILURE);
    EndProcess(1);
  }
  StoreRecords = count;
  ModelStore = reinterpret_cast<HmmModel*>(StoreBlock);
}

void FreeModelStore() {
  if (ModelStore == reinterpret_cast<HmmModel*>(StoreBlock)) {
    FreeRunMemory(StoreBlock, StoreBytes(StoreRecords));
    StoreBlock = nullptr;
    StoreRecords = 0;
  }
  ModelStore = nullptr;
}

const PreparedRecord* PrepareModelStore() {
  const int records = ModelCount < StoreRecords ? ModelCount : StoreRecords;
  if (StoreBlock == nullptr || ModelStore == nullptr || records <= 0) return nullptr;
  PrepareJob job = {records, RecordStep(records)};
  RunTasks(records, PrepareRecordTask, &job);
  return PreparedTable();
}
