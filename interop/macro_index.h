// The importer's index of the macros its files define. Inside the importer
// only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

// Every macro defined in the files, by kind and name: where it is defined
// (for the message of a second definition and for reading it again) and,
// for a transition matrix, its size. Names are kept once, in blocks; the
// table holds entry numbers.
struct MacroEntry {
  uint64_t at = 0;      // byte offset of its ~x token
  uint64_t name = 0;    // offset of its name in the name blocks
  uint32_t file = 0;    // index into the set's files
  int32_t line = 0;     // line of its ~x token
  uint16_t nameSize = 0;
  uint16_t states = 0;  // a ~t: its matrix's states
  uint8_t kind = 0;
};

class MacroIndex {
 public:
  // The entry of the macro of kind named name, or -1.
  long long Find(int kind, std::string_view name) const {
    if (slots_.empty()) return -1;
    const size_t mask = slots_.size() - 1;
    for (size_t s = Hash(kind, name) & mask;; s = (s + 1) & mask) {
      const uint32_t held = slots_[s];
      if (held == 0) return -1;
      const MacroEntry& e = entries_[held - 1];
      if (e.kind == kind && NameOf(e) == name) return static_cast<long long>(held) - 1;
    }
  }
  // Adds the entry; -1, or the entry of the same kind and name already there.
  long long Add(int kind, std::string_view name, MacroEntry entry) {
    const long long there = Find(kind, name);
    if (there >= 0) return there;
    if ((entries_.size() + 1) * 4 > slots_.size() * 3) Grow();
    entry.kind = static_cast<uint8_t>(kind);
    entry.name = KeepName(name);
    entry.nameSize = static_cast<uint16_t>(name.size());
    entries_.push_back(entry);
    Place(static_cast<uint32_t>(entries_.size()));
    return -1;
  }
  const MacroEntry& operator[](size_t i) const { return entries_[i]; }
  size_t Size() const { return entries_.size(); }
  std::string_view NameOf(const MacroEntry& e) const {
    return std::string_view(blocks_[e.name / NAME_BLOCK].get() + e.name % NAME_BLOCK, e.nameSize);
  }

 private:
  static constexpr size_t NAME_BLOCK = size_t{1} << 20;  // every name is far shorter (TOKEN_LIMIT)

  static size_t Hash(int kind, std::string_view name) {
    uint64_t h = 1469598103934665603ull ^ static_cast<uint64_t>(kind);
    for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return static_cast<size_t>(h ^ (h >> 29));
  }
  uint64_t KeepName(std::string_view name) {
    if (blocks_.empty() || used_ + name.size() > NAME_BLOCK) {
      blocks_.push_back(std::make_unique<char[]>(NAME_BLOCK));
      used_ = 0;
    }
    std::memcpy(blocks_.back().get() + used_, name.data(), name.size());
    const uint64_t at = (blocks_.size() - 1) * NAME_BLOCK + used_;
    used_ += name.size();
    return at;
  }
  void Place(uint32_t held) {
    const MacroEntry& e = entries_[held - 1];
    const size_t mask = slots_.size() - 1;
    size_t s = Hash(e.kind, NameOf(e)) & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = held;
  }
  void Grow() {
    slots_.assign(slots_.empty() ? 1024 : slots_.size() * 2, 0);
    for (size_t i = 0; i < entries_.size(); ++i) Place(static_cast<uint32_t>(i + 1));
  }

  std::deque<MacroEntry> entries_;  // in blocks: no copy of them all as they grow
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_ = 0;               // bytes used of the last block
  std::vector<uint32_t> slots_;   // entry number + 1, 0: empty; a power of two, at most 3/4 full
};
